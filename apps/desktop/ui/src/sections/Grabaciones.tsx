import { useEffect, useRef, useState } from 'react';
import { errorString, invoke, openFileDialog, saveFileDialog } from '../bridge';
import { Card, HotkeyKeys, LevelBar, Message, Option } from '../components';
import { durationText, sizeText } from '../format';
import { followComponent, useAlive, useSubscription } from '../hooks';
import { isKinded } from '../state';
import {
  OPEN_FILTERS,
  SAVE_FILTERS,
  droppedPath,
  isBusy,
  previewText,
  readyLead,
  reduceWriting,
  resizeNames,
  saveName,
  startArgs,
  transcribingLead,
  workingLead,
  writingFrom,
  writingMessage,
  type Job,
  type LongWriting,
  type SummaryState,
} from './recordings';

type Which = 'transcripcion' | 'resumen';

// The event the core sends to the window a file was dropped on.
export const DROP_EVENT = 'file-drop';

export function Grabaciones() {
  const [job, setJob] = useState<Job>({ kind: 'idle' });
  const [summary, setSummary] = useState<SummaryState>({ kind: 'idle' });
  const [writing, setWriting] = useState<LongWriting>({ kind: 'none' });
  const [identify, setIdentify] = useState(true);
  const [count, setCount] = useState(0);
  const [names, setNames] = useState<string[]>([]);
  const [times, setTimes] = useState(true);
  const [preview, setPreview] = useState('');
  const [summaryText, setSummaryText] = useState('');
  const [error, setError] = useState('');
  const [saved, setSaved] = useState('');
  const hablantes = followComponent('hablantes');
  const resumen = followComponent('resumen');
  const alive = useAlive();
  const busy = isBusy(job, summary);

  // Drops use the options as they are at that moment.
  const options = useRef({ identify, count });
  options.current = { identify, count };

  const start = (path: string) => {
    setError('');
    setSaved('');
    invoke('start_recording', startArgs(path, options.current.identify, options.current.count)).catch((e) => {
      if (alive.current) setError(errorString(e));
    });
  };
  const startRef = useRef(start);
  startRef.current = start;

  const choose = () => {
    openFileDialog('Elegir la grabación', OPEN_FILTERS)
      .then((path) => {
        if (path && alive.current) startRef.current(path);
      })
      .catch((e) => {
        if (alive.current) setError(errorString(e));
      });
  };

  useSubscription(
    [
      { name: 'grabacion', handler: (p) => { if (isKinded(p)) setJob(p as Job); } },
      { name: 'resumen', handler: (p) => { if (isKinded(p)) setSummary(p as SummaryState); } },
      { name: 'dictation', handler: (p) => { if (isKinded(p)) setWriting((w) => reduceWriting(w, p)); } },
      {
        name: DROP_EVENT,
        handler: (p) => {
          const path = droppedPath(p);
          if (path) startRef.current(path);
        },
      },
    ],
    () => {
      Promise.all([invoke<unknown>('recording_status'), invoke<unknown>('long_status')])
        .then(([pair, long]) => {
          if (!alive.current || !Array.isArray(pair) || !isKinded(pair[0]) || !isKinded(pair[1])) return;
          setJob(pair[0] as Job);
          setSummary(pair[1] as SummaryState);
          setWriting(writingFrom(long));
        })
        .catch(() => {});
    },
    [],
  );

  // The web view gives a page no path for a real drop: it opens the chooser instead.
  useEffect(() => {
    const over = (e: DragEvent) => {
      if (e.dataTransfer?.types.includes('Files')) e.preventDefault();
    };
    const drop = (e: DragEvent) => {
      if (!e.dataTransfer?.types.includes('Files')) return;
      e.preventDefault();
      choose();
    };
    window.addEventListener('dragover', over);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('drop', drop);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const readySpeakers = job.kind === 'ready' ? job.speakers : -1;
  useEffect(() => {
    if (readySpeakers >= 0) setNames((old) => resizeNames(old, readySpeakers));
  }, [readySpeakers, job]);

  const namesKey = JSON.stringify(names);
  useEffect(() => {
    if (job.kind !== 'ready') {
      setPreview('');
      return;
    }
    let current = true;
    invoke<string>('recording_text', { which: 'transcripcion', names: resizeNames(names, job.speakers), times })
      .then((t) => { if (current && alive.current) setPreview(previewText(typeof t === 'string' ? t : '')); })
      .catch(() => { if (current && alive.current) setPreview(''); });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [job, namesKey, times]);

  useEffect(() => {
    if (summary.kind !== 'ready') {
      setSummaryText('');
      return;
    }
    let current = true;
    invoke<string>('recording_text', { which: 'resumen', names: [], times: false })
      .then((t) => { if (current && alive.current) setSummaryText(typeof t === 'string' ? t : ''); })
      .catch(() => { if (current && alive.current) setSummaryText(''); });
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [summary]);

  const write = (which: Which) => {
    setSaved('');
    invoke('write_recording', { which, names, times }).catch((e) => {
      if (alive.current) setError(errorString(e));
    });
  };
  const save = (which: Which) => {
    saveFileDialog(which === 'transcripcion' ? 'Guardar la transcripción' : 'Guardar el resumen', SAVE_FILTERS, saveName(job, which))
      .then((path) => {
        if (!path) return;
        return invoke('save_recording', { path, which, names, times }).then(() => {
          if (alive.current) setSaved('Guardado en ' + path);
        });
      })
      .catch((e) => {
        if (alive.current) setError(errorString(e));
      });
  };
  const summarize = () => {
    setError('');
    invoke('start_summary', { names }).catch((e) => {
      if (alive.current) setError(errorString(e));
    });
  };

  const longMsg = writingMessage(writing);
  const writingNow = writing.kind === 'writing';

  return (
    <>
      <h1>Grabaciones</h1>
      <p className="lead">
        Transcriba la grabación de una audiencia o de una consulta completa, con la hora de cada parte y quién habla. Quién
        habla se identifica en este computador; las palabras las transcribe OpenAI. Nada de la grabación ni del texto se
        guarda fuera de este computador.
      </p>
      <Card title="1. Elegir la grabación">
        <Option
          type="checkbox"
          checked={identify}
          disabled={busy}
          onChange={setIdentify}
          title="Identificar quién habla"
          hint="Cada párrafo dice «Hablante 1», «Hablante 2»… Después puede ponerles nombre (Juez, Fiscal, Paciente)."
        />
        {identify && hablantes.kind === 'downloading' && (
          <p className="hint">Descargando los modelos de voces: {sizeText(hablantes.done, hablantes.total)}</p>
        )}
        {identify && (
          <label className="field-label">
            ¿Cuántas personas hablan?
            <select className="field" value={count} disabled={busy} onChange={(e) => setCount(Number(e.target.value))}>
              <option value={0}>No sé</option>
              {[1, 2, 3, 4, 5, 6, 7, 8].map((i) => (
                <option key={i} value={i}>
                  {i}
                </option>
              ))}
            </select>
          </label>
        )}
        <div className="row">
          <button type="button" className="btn btn-primary" disabled={busy} onClick={choose}>
            Elegir grabación…
          </button>
          <span className="hint">O arrastre el archivo a esta ventana. MP3, M4A, MP4, WAV, OGG, FLAC y otros.</span>
        </div>
        {error !== '' && <Message tone="error" role="alert">{error}</Message>}
      </Card>
      {job.kind === 'preparing' && (
        <Card title="2. Transcribiendo" role="status">
          <p className="lead">{job.step}…</p>
        </Card>
      )}
      {job.kind === 'transcribing' && (
        <Card title={`2. Transcribiendo «${job.file}»`} role="status">
          <p className="lead">{transcribingLead(job.done, job.total, job.eta, durationText)}</p>
          {!!job.total && <LevelBar percent={Math.min(100, (job.done / job.total) * 100)} label="Avance de la transcripción" />}
          <p className="hint">
            {job.waiting
              ? 'En pausa mientras usted dicta; continúa sola al terminar.'
              : 'Puede seguir dictando: la transcripción espera mientras usted dicta y continúa sola.'}
          </p>
          <div className="row">
            <button type="button" className="btn" onClick={() => invoke('cancel_recording').catch(() => {})}>
              Cancelar
            </button>
          </div>
        </Card>
      )}
      {job.kind === 'failed' && (
        <Card title="No se pudo transcribir" role="alert">
          <Message tone="error" role="alert">{job.reason}</Message>
        </Card>
      )}
      {job.kind === 'cancelled' && (
        <Card role="status">
          <p className="lead">Transcripción cancelada.</p>
        </Card>
      )}
      {job.kind === 'ready' && (
        <>
          <Card title="2. Transcripción lista">
            <p className="lead">{readyLead(job, durationText)}</p>
            {job.stopped && <Message tone="error" role="alert">{job.stopped}</Message>}
            {job.speakers > 0 && (
              <div className="row">
                {resizeNames(names, job.speakers).map((name, i) => (
                  <label key={i} className="field-label">
                    Hablante {i + 1}
                    <input
                      className="field"
                      value={name}
                      maxLength={60}
                      placeholder="Nombre o cargo (opcional)"
                      onChange={(e) => {
                        const v = e.target.value;
                        setNames((old) => {
                          const next = resizeNames(old, job.speakers);
                          next[i] = v;
                          return next;
                        });
                      }}
                    />
                  </label>
                ))}
              </div>
            )}
            <Option
              type="checkbox"
              checked={times}
              onChange={setTimes}
              title="Hora de cada párrafo"
              hint="[01:15:32] al inicio de cada párrafo, para ubicarlo en la grabación."
            />
            <pre className="template-text preview" tabIndex={0} role="region" aria-label="Vista previa de la transcripción">
              {preview}
            </pre>
          </Card>
          <Card title="3. Usar la transcripción">
            <div className="row">
              <button type="button" className="btn btn-primary" disabled={writingNow} onClick={() => write('transcripcion')}>
                Escribir en el documento
              </button>
              <button type="button" className="btn" onClick={() => save('transcripcion')}>
                Guardar como archivo…
              </button>
            </div>
            {longMsg && (
              <>
                <Message tone={longMsg.tone} role={longMsg.tone === 'error' ? 'alert' : 'status'}>
                  {writing.kind === 'armed' ? (
                    <>
                      Haga clic en su documento, donde quiere el texto, y oprima <HotkeyKeys />. Para detener la escritura,
                      haga clic en otra ventana. Mientras el texto espera, Control + Opción lo escribe en vez de dictar.
                    </>
                  ) : (
                    longMsg.text
                  )}
                </Message>
                {longMsg.cancel && (
                  <div className="row">
                    <button type="button" className="btn btn-quiet" onClick={() => invoke('cancel_long').catch(() => {})}>
                      Cancelar la escritura
                    </button>
                  </div>
                )}
              </>
            )}
            {saved !== '' && <Message tone="ok">{saved}</Message>}
          </Card>
          <Card title="4. Resumen">
            <p className="hint">
              Un modelo de inteligencia artificial que funciona en este computador lee toda la transcripción, anota todos
              sus hechos importantes y escribe el resumen con ellos. No se envía nada por internet. La primera vez descarga
              el modelo (unos 2,7 GB).
            </p>
            {(summary.kind === 'idle' || summary.kind === 'failed') && (
              <>
                <div className="row">
                  <button type="button" className="btn btn-primary" disabled={busy} onClick={summarize}>
                    Resumir
                  </button>
                </div>
                {summary.kind === 'failed' && <Message tone="error" role="alert">{summary.reason}</Message>}
              </>
            )}
            {summary.kind === 'downloading' && (
              <p className="lead" role="status">
                Descargando el modelo de resumen
                {resumen.kind === 'downloading' ? ': ' + sizeText(resumen.done, resumen.total) : '…'}
              </p>
            )}
            {summary.kind === 'starting' && <p className="lead">Iniciando el modelo de resumen…</p>}
            {summary.kind === 'working' && <p className="lead">{workingLead(summary.step, summary.done, summary.total)}</p>}
            {(summary.kind === 'starting' || summary.kind === 'working') && (
              <div className="row">
                <button type="button" className="btn" onClick={() => invoke('cancel_summary').catch(() => {})}>
                  Cancelar el resumen
                </button>
              </div>
            )}
            {summary.kind === 'ready' && (
              <>
                {(summary.unsupported ?? []).length > 0 && (
                  <Message tone="error" role="alert">
                    Revise estos datos del resumen: no aparecen así en la transcripción: {(summary.unsupported ?? []).join(', ')}.
                  </Message>
                )}
                <pre className="template-text preview" tabIndex={0} role="region" aria-label="Resumen">
                  {summaryText}
                </pre>
                <div className="row">
                  <button type="button" className="btn btn-primary" disabled={writingNow} onClick={() => write('resumen')}>
                    Escribir el resumen en el documento
                  </button>
                  <button type="button" className="btn" onClick={() => save('resumen')}>
                    Guardar el resumen…
                  </button>
                  <button type="button" className="btn btn-quiet" disabled={busy} onClick={summarize}>
                    Resumir de nuevo
                  </button>
                </div>
              </>
            )}
          </Card>
        </>
      )}
    </>
  );
}
