// Pure logic of the recordings section.
import { HOTKEY_TEXT, type UiEvent } from '../state';
import { countText, headText, percentOf } from '../format';

export type Job =
  | { kind: 'idle' }
  | { kind: 'preparing'; step: string }
  | { kind: 'transcribing'; file: string; done: number; total: number | null; eta: number | null; waiting: boolean }
  | { kind: 'ready'; file: string; seconds: number; words: number; speakers: number; stopped: string | null; done: number }
  | { kind: 'failed'; reason: string }
  | { kind: 'cancelled' };

export type SummaryState =
  | { kind: 'idle' }
  | { kind: 'downloading' }
  | { kind: 'starting' }
  | { kind: 'working'; step: string; done: number; total: number }
  | { kind: 'ready'; unsupported: string[] }
  | { kind: 'failed'; reason: string };

export type LongWriting =
  | { kind: 'none' }
  | { kind: 'armed'; written: number; total: number }
  | { kind: 'writing'; written: number; total: number }
  | { kind: 'paused'; written: number; total: number; reason: string }
  | { kind: 'done'; total: number };

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function reduceWriting(w: LongWriting, e: UiEvent): LongWriting {
  switch (e.kind) {
    case 'longArmed':
      return e.armed === true ? { kind: 'armed', written: n(e.written), total: n(e.total) } : { kind: 'none' };
    case 'longProgress':
      return { kind: 'writing', written: n(e.written), total: n(e.total) };
    case 'longPaused':
      return { kind: 'paused', written: n(e.written), total: n(e.total), reason: typeof e.reason === 'string' ? e.reason : '' };
    case 'longDone':
      return { kind: 'done', total: n(e.total) };
    default:
      return w;
  }
}

// The core counts a long text in words: one piece per word it types.
export function writingMessage(w: LongWriting): { tone?: 'ok' | 'error'; text: string; cancel: boolean } | null {
  switch (w.kind) {
    case 'none':
      return null;
    case 'armed':
      return {
        text: `Haga clic en su documento, donde quiere el texto, y oprima ${HOTKEY_TEXT}. Para detener la escritura, haga clic en otra ventana. Mientras el texto espera, ${HOTKEY_TEXT} lo escribe en vez de dictar.`,
        cancel: true,
      };
    case 'writing':
      return {
        text: `Escribiendo: ${countText(w.written)} de ${countText(w.total)} palabras (${percentOf(w.written, w.total)} %). No use el teclado ni el ratón hasta que termine.`,
        cancel: true,
      };
    case 'paused':
      return w.reason === 'focusOnApp'
        ? {
            tone: 'error',
            text: `No se escribió: el cursor estaba en esta ventana. Haga clic en su documento y oprima ${HOTKEY_TEXT}.`,
            cancel: true,
          }
        : {
            tone: 'error',
            text: `Se detuvo en la palabra ${countText(w.written)} de ${countText(w.total)} porque cambió la ventana. Ponga el cursor al final del texto ya escrito y oprima ${HOTKEY_TEXT} para continuar. Mientras tanto ${HOTKEY_TEXT} continúa este texto en vez de dictar; para volver a dictar, cancele la escritura.`,
            cancel: true,
          };
    case 'done':
      return { tone: 'ok', text: `Listo: se escribieron las ${countText(w.total)} palabras.`, cancel: false };
  }
}

export function writingFrom(e: unknown): LongWriting {
  if (!e || typeof e !== 'object' || typeof (e as UiEvent).kind !== 'string') return { kind: 'none' };
  return reduceWriting({ kind: 'none' }, e as UiEvent);
}

// Every format the core's decoder reads.
export const EXTENSIONS = ['mp3', 'm4a', 'mp4', 'wav', 'ogg', 'flac', 'aac', 'mkv', 'aiff', 'aif', 'caf', 'm4v', 'mov', 'webm', 'opus'];

export const OPEN_FILTERS = [{ name: 'Grabaciones de audio o video', extensions: EXTENSIONS }];
export const SAVE_FILTERS = [{ name: 'Texto', extensions: ['txt'] }];

export function startArgs(path: string, identify: boolean, count: number) {
  return { path, speakers: identify, count: identify && count > 0 ? count : null, precise: false };
}

export function resizeNames(names: string[], speakers: number): string[] {
  const out = names.slice(0, speakers);
  while (out.length < speakers) out.push('');
  return out;
}

export function previewText(text: string): string {
  return headText(text, 4000);
}

export function saveName(job: Job, which: 'transcripcion' | 'resumen'): string {
  let base = 'grabacion';
  if (job.kind === 'ready') {
    const dot = job.file.lastIndexOf('.');
    base = dot >= 0 ? job.file.slice(0, dot) : job.file;
  }
  return `${base} - ${which === 'transcripcion' ? 'transcripción' : 'resumen'}.txt`;
}

export function isBusy(job: Job, summary: SummaryState): boolean {
  return (
    job.kind === 'preparing' ||
    job.kind === 'transcribing' ||
    summary.kind === 'downloading' ||
    summary.kind === 'starting' ||
    summary.kind === 'working'
  );
}

export function transcribingLead(done: number, total: number | null, eta: number | null, duration: (s: number) => string): string {
  let lead = duration(done);
  if (total) lead += ` de ${duration(total)} (${Math.floor((done / total) * 100)} %)`;
  if (eta !== null && eta !== undefined) lead += ` · faltan unos ${duration(eta)}`;
  return lead;
}

export function workingLead(step: string, done: number, total: number): string {
  return step + (total > 1 ? `: parte ${Math.min(done + 1, total)} de ${total}` : '…');
}

export function readyLead(job: Extract<Job, { kind: 'ready' }>, duration: (s: number) => string): string {
  let lead = `«${job.file}»: ${duration(job.seconds)} de grabación, ${countText(job.words)} palabras`;
  if (job.speakers > 0) lead += `, ${job.speakers} ${job.speakers === 1 ? 'persona' : 'personas'}`;
  return lead + '.';
}

// The first dropped path, from a drop event of the core.
export function droppedPath(payload: unknown): string | null {
  const list = Array.isArray(payload)
    ? payload
    : payload && typeof payload === 'object' && Array.isArray((payload as { paths?: unknown }).paths)
      ? (payload as { paths: unknown[] }).paths
      : [];
  const first = list.find((p) => typeof p === 'string' && p !== '');
  return typeof first === 'string' ? first : null;
}
