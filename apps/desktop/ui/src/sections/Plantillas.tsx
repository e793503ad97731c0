import { useEffect, useState, type FormEvent } from 'react';
import { errorString, invoke } from '../bridge';
import { Card, Message } from '../components';
import { useAlive } from '../hooks';
import { EXAMPLE_TEMPLATE, nameTaken, readTemplates, savedOutcome, withTemplate, type Template } from './dictionary';

type Msg = { tone: 'ok' | 'error'; text: string } | null;
type Editing = null | 'new' | number;

export function Plantillas() {
  const [templates, setTemplates] = useState<Template[] | null>(null);
  const [editing, setEditing] = useState<Editing>(null);
  const [name, setName] = useState('');
  const [text, setText] = useState('');
  const [message, setMessage] = useState<Msg>(null);
  const alive = useAlive();

  useEffect(() => {
    invoke<unknown>('get_templates')
      .then((r) => { if (alive.current) setTemplates(readTemplates(r)); })
      .catch(() => { if (alive.current) setTemplates([]); });
  }, [alive]);

  const open = (which: Editing, t: Template) => {
    setEditing(which);
    setName(t.name);
    setText(t.text);
    setMessage(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (templates === null || editing === null || name.trim() === '' || text.trim() === '') return;
    const index = editing === 'new' ? null : editing;
    if (nameTaken(templates, name, index)) {
      setMessage({ tone: 'error', text: 'Ya existe una plantilla con ese nombre.' });
      return;
    }
    const sent = { name: name.trim(), text };
    const others = templates.filter((_, i) => i !== index);
    try {
      const stored = readTemplates(await invoke<unknown>('save_templates', { templates: withTemplate(templates, sent, index) }));
      if (!alive.current) return;
      setTemplates(stored);
      const outcome = savedOutcome(sent, others, stored);
      if (outcome.kind === 'saved') {
        setMessage({ tone: 'ok', text: 'Guardada. Ya puede usarla al dictar.' });
        setEditing(null);
      } else if (outcome.kind === 'renamed') {
        setMessage({ tone: 'ok', text: `Guardada con el nombre «${outcome.name}». Ya puede usarla al dictar.` });
        setEditing(null);
      } else {
        // The form keeps what the user typed, to fix and save again.
        setEditing('new');
        setMessage({
          tone: 'error',
          text: 'No se guardó la plantilla: su nombre o su texto no sirven, o el nombre se confunde con el de otra plantilla.',
        });
      }
    } catch (err) {
      if (alive.current) setMessage({ tone: 'error', text: 'No se pudo guardar: ' + errorString(err) });
    }
  };

  const remove = (index: number) => {
    if (!templates) return;
    invoke<unknown>('save_templates', { templates: templates.filter((_, i) => i !== index) })
      .then((r) => {
        if (!alive.current) return;
        setTemplates(readTemplates(r));
        setMessage({ tone: 'ok', text: 'Plantilla eliminada.' });
        // Indices moved: an open edit now points at the new list.
        if (typeof editing === 'number') setEditing(editing > index ? editing - 1 : editing === index ? 'new' : editing);
      })
      .catch((err) => {
        if (alive.current) setMessage({ tone: 'error', text: 'No se pudo guardar: ' + errorString(err) });
      });
  };

  const list = templates ?? [];
  return (
    <>
      <h1>Plantillas</h1>
      <p className="lead">
        Textos que usa con frecuencia. Mientras dicta, diga <strong>«plantilla»</strong> y el nombre (por ejemplo,{' '}
        <em>«plantilla examen físico normal»</em>) y se escribe el texto completo, tal como lo guardó.
      </p>
      {editing === null && (
        <>
          <div className="row">
            <button type="button" className="btn btn-primary" onClick={() => open('new', { name: '', text: '' })}>
              Nueva plantilla
            </button>
            {templates !== null && templates.length === 0 && (
              <button type="button" className="btn" onClick={() => open('new', EXAMPLE_TEMPLATE)}>
                Empezar con un ejemplo
              </button>
            )}
          </div>
          {message && <Message tone={message.tone}>{message.text}</Message>}
        </>
      )}
      {editing !== null && (
        <form className="card" onSubmit={submit}>
          <h2>{editing === 'new' ? 'Nueva plantilla' : 'Editar plantilla'}</h2>
          <label className="field-label">
            Nombre (lo que dirá después de «plantilla»)
            <input className="field" value={name} maxLength={60} placeholder="Ej.: examen físico normal" onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="field-label">
            Texto
            <textarea className="field" rows={8} maxLength={5000} value={text} onChange={(e) => setText(e.target.value)} />
          </label>
          <p className="hint">Use un nombre corto y fácil de pronunciar, con palabras (no números ni siglas).</p>
          {message && <Message tone={message.tone}>{message.text}</Message>}
          <div className="row">
            <button type="button" className="btn btn-quiet" onClick={() => setEditing(null)}>
              Cancelar
            </button>
            <button type="submit" className="btn btn-primary" disabled={name.trim() === '' || text.trim() === ''}>
              Guardar plantilla
            </button>
          </div>
        </form>
      )}
      {list.map((t, i) => (
        <Card key={`${i}-${t.name}`}>
          <div className="row spread">
            <div>
              <div className="say">Diga</div>
              <strong>«plantilla {t.name}»</strong>
            </div>
            <div className="row">
              <button type="button" className="btn" onClick={() => open(i, t)}>
                Editar
              </button>
              <button type="button" className="btn btn-quiet" aria-label={'Eliminar ' + t.name} onClick={() => remove(i)}>
                Eliminar
              </button>
            </div>
          </div>
          <p className="template-text">{t.text}</p>
        </Card>
      ))}
      {templates !== null && templates.length === 0 && editing === null && <p className="hint">Aún no tiene plantillas.</p>}
    </>
  );
}
