import { useEffect, useRef, useState, type FormEvent } from 'react';
import { errorString, invoke, listen } from '../bridge';
import { Card, Message } from '../components';
import { useAlive } from '../hooks';
import { isKinded } from '../state';
import { droppedNote, keptAndDropped, readEntries, runs, wordOf, type UserEntry } from './dictionary';

function readText(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error?.message ?? 'lectura fallida');
    reader.readAsText(file, 'utf-8');
  });
}

type Msg = { tone: 'ok' | 'error'; text: string } | null;
type Last = { shown: false } | { shown: true; text: string | null };

export function Diccionario() {
  const [entries, setEntries] = useState<UserEntry[] | null>(null);
  const [written, setWritten] = useState('');
  const [spoken, setSpoken] = useState('');
  const [message, setMessage] = useState<Msg>(null);
  const [last, setLast] = useState<Last>({ shown: false });
  const writtenRef = useRef<HTMLInputElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const alive = useAlive();

  useEffect(() => {
    invoke<unknown>('get_dictionary')
      .then((r) => { if (alive.current) setEntries(readEntries(r)); })
      .catch(() => { if (alive.current) setEntries([]); });
  }, [alive]);

  const askLast = () =>
    invoke<unknown>('last_dictation')
      .then((t) => { if (alive.current) setLast({ shown: true, text: typeof t === 'string' ? t : null }); })
      .catch(() => { if (alive.current) setLast({ shown: true, text: null }); });

  // While the last dictation is shown, every finished dictation replaces it.
  const shown = last.shown;
  useEffect(() => {
    if (!shown) return;
    let gone = false;
    let off: (() => void) | null = null;
    listen('dictation', (p) => {
      if (isKinded(p) && p.kind === 'stopped') askLast();
    })
      .then((u) => (gone ? u() : (off = u)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);

  const save = async (added: UserEntry[], okText: (kept: number) => string) => {
    const previous = entries ?? [];
    try {
      const stored = readEntries(await invoke<unknown>('save_dictionary', { entries: [...added, ...previous] }));
      if (!alive.current) return;
      const { kept, dropped } = keptAndDropped(added, previous, stored);
      setEntries(stored);
      setMessage({ tone: dropped.length > 0 ? 'error' : 'ok', text: okText(kept) + droppedNote(dropped) });
    } catch (e) {
      if (alive.current) setMessage({ tone: 'error', text: 'No se pudo guardar: ' + errorString(e) });
    }
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    if (entries === null || written.trim() === '') return;
    const entry = { spoken: spoken.trim(), written: written.trim() };
    await save([entry], () => 'Guardado. Se usa desde el próximo dictado.');
    if (alive.current) {
      setWritten('');
      setSpoken('');
    }
  };

  const remove = (index: number) => {
    if (entries === null) return;
    const rest = entries.filter((_, i) => i !== index);
    const previous = entries;
    invoke<unknown>('save_dictionary', { entries: rest })
      .then((r) => {
        if (!alive.current) return;
        setEntries(readEntries(r));
        setMessage({ tone: 'ok', text: 'Eliminado.' });
      })
      .catch((err) => {
        if (alive.current) {
          setEntries(previous);
          setMessage({ tone: 'error', text: 'No se pudo guardar: ' + errorString(err) });
        }
      });
  };

  const importFile = async (file: File) => {
    try {
      const text = await readText(file);
      const parsed = readEntries(await invoke<unknown>('parse_dictionary', { text }));
      if (!alive.current) return;
      if (parsed.length === 0) {
        setMessage({ tone: 'error', text: 'El archivo no tiene palabras que se puedan importar.' });
        return;
      }
      await save(parsed, (kept) => `Se importaron ${kept} entradas.`);
    } catch (e) {
      if (alive.current) setMessage({ tone: 'error', text: 'No se pudo leer el archivo: ' + errorString(e) });
    } finally {
      if (fileRef.current) fileRef.current.value = '';
    }
  };

  const exportList = async () => {
    if (!entries || entries.length === 0) return;
    try {
      const text = await invoke<string>('dictionary_text', { entries });
      const blob = new Blob(['\uFEFF' + String(text ?? '')], { type: 'text/plain;charset=utf-8' });
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = 'diccionario-personal.txt';
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      if (alive.current) setMessage({ tone: 'ok', text: 'Se exportó a la carpeta Descargas.' });
    } catch (e) {
      if (alive.current) setMessage({ tone: 'error', text: errorString(e) });
    }
  };

  const pick = (w: string) => {
    setWritten(w);
    setSpoken(w.toLowerCase());
    setMessage(null);
    requestAnimationFrame(() => {
      writtenRef.current?.focus();
      writtenRef.current?.select();
    });
  };

  const list = entries ?? [];
  return (
    <>
      <h1>Diccionario</h1>
      <p className="lead">
        Palabras que deben escribirse siempre de una forma (apellidos, marcas, siglas) y reemplazos para lo que el
        reconocimiento entiende mal. Tienen prioridad sobre todo lo demás y la corrección automática no las cambia.
        Además, las 100 más recientes viajan como vocabulario con cada dictado: el transcriptor aprende a escribirlas
        como usted.
      </p>
      <Card title="Corregir el último dictado">
        <p className="hint">
          Si una palabra salió mal, tóquela y escriba abajo cómo se escribe. Desde el próximo dictado sale bien. El último
          dictado solo está en la memoria de este equipo: se reemplaza con el siguiente y se borra al cerrar Quenlar.
        </p>
        {!last.shown && (
          <div className="row">
            <button type="button" className="btn" onClick={askLast}>
              Mostrar el último dictado
            </button>
          </div>
        )}
        {last.shown && last.text === null && <p className="hint">Todavía no hay un dictado en esta sesión.</p>}
        {last.shown && last.text !== null && (
          <p className="last-dictation">
            {runs(last.text).map((run, i) => {
              const w = wordOf(run);
              return w !== '' ? (
                <button key={i} type="button" className="word" onClick={() => pick(w)}>
                  {run}
                </button>
              ) : (
                <span key={i}>{run}</span>
              );
            })}
          </p>
        )}
        {last.shown && (
          <div className="row">
            <button type="button" className="btn btn-quiet" onClick={() => setLast({ shown: false })}>
              Ocultar
            </button>
          </div>
        )}
      </Card>
      <form className="card" onSubmit={add} aria-label="Agregar">
        <div className="row">
          <label className="field-label">
            Se escribe
            <input ref={writtenRef} className="field" value={written} maxLength={100} placeholder="Ej.: Zuluaga" onChange={(e) => setWritten(e.target.value)} />
          </label>
          <label className="field-label">
            Cuando el sistema entiende (opcional)
            <input className="field" value={spoken} maxLength={100} placeholder="Ej.: su luaga" onChange={(e) => setSpoken(e.target.value)} />
          </label>
        </div>
        <p className="hint">Deje vacío el segundo campo para una palabra propia.</p>
        <div className="row">
          <button type="submit" className="btn btn-primary" disabled={written.trim() === ''}>
            Agregar
          </button>
        </div>
      </form>
      <Card>
        <div className="row spread">
          <h2 className="card-title">Mis palabras ({list.length})</h2>
          <div className="row">
            <input
              ref={fileRef}
              type="file"
              accept=".txt,.tsv,.csv"
              className="sr-only"
              tabIndex={-1}
              aria-hidden="true"
              onChange={(e) => {
                const f = e.target.files?.[0];
                if (f) void importFile(f);
              }}
            />
            <button type="button" className="btn" onClick={() => fileRef.current?.click()}>
              Importar lista
            </button>
            <button type="button" className="btn" disabled={list.length === 0} onClick={exportList}>
              Exportar lista
            </button>
          </div>
        </div>
        {message && <Message tone={message.tone}>{message.text}</Message>}
        {list.length > 0 ? (
          <table className="table">
            <thead>
              <tr>
                <th>Se escribe</th>
                <th>Cuando el sistema entiende</th>
                <th><span className="sr-only">Acciones</span></th>
              </tr>
            </thead>
            <tbody>
              {list.map((e, i) => (
                <tr key={`${i}-${e.written}`}>
                  <td><strong>{e.written}</strong></td>
                  <td className="hint">{e.spoken || 'Siempre así'}</td>
                  <td className="actions">
                    <button type="button" className="btn btn-quiet" aria-label={'Eliminar ' + e.written} onClick={() => remove(i)}>
                      Eliminar
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p className="hint">Aún no hay palabras. Agregue la primera arriba o importe una lista.</p>
        )}
        <p className="hint">
          Para importar: un archivo de texto con una palabra por línea, o «se dice» y «se escribe» separados por una
          tabulación o punto y coma.
        </p>
      </Card>
    </>
  );
}
