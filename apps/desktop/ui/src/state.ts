// The core's state records as the pages read them, and the pure reducers the
// hooks apply to events.

export const HOTKEY_TEXT = 'Control + Opción';

export type UiEvent = { kind: string; [key: string]: unknown };

export interface DictationState {
  microphone: 'unknown' | 'ok' | 'failed';
  microphoneDetail: string;
  listening: boolean;
  transcribing: boolean;
  paused: boolean;
  level: number;
  provisional: string;
  notice: string;
}

export const initialDictation: DictationState = {
  microphone: 'unknown',
  microphoneDetail: '',
  listening: false,
  transcribing: false,
  paused: false,
  level: 0,
  provisional: '',
  notice: '',
};

const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function reduceDictation(s: DictationState, e: UiEvent): DictationState {
  switch (e.kind) {
    case 'microphoneFailed':
      return {
        ...s,
        microphone: 'failed',
        microphoneDetail: str(e.reason),
        listening: false,
        notice: 'No se pudo abrir el micrófono. Revise que esté conectado y que Quenlar tenga permiso para usarlo.',
      };
    case 'listening':
      return {
        ...s,
        microphone: 'ok',
        microphoneDetail: str(e.device),
        listening: true,
        transcribing: false,
        provisional: '',
        notice: '',
        level: 0,
      };
    case 'level':
      return { ...s, level: num(e.value) };
    case 'provisional':
      return { ...s, provisional: str(e.text) };
    case 'transcribing':
      return { ...s, listening: false, transcribing: true, level: 0 };
    case 'noVoice':
      return { ...s, notice: 'No se oyó voz: no se transcribió nada.' };
    case 'cloudFailed':
      return {
        ...s,
        notice:
          e.reason === 'sinConexion'
            ? 'Sin conexión a internet: no se pudo transcribir. Revise su conexión y dicte de nuevo.'
            : 'El servicio de transcripción no respondió. Dicte de nuevo en unos segundos.',
      };
    case 'updateRequired':
      return { ...s, notice: 'Esta versión de Quenlar ya no funciona: instale la nueva con «Actualizar ahora», en Inicio.' };
    case 'busy':
      return { ...s, notice: 'Espere un momento: se está transcribiendo el dictado anterior.' };
    case 'focusLost':
      return {
        ...s,
        notice: `No se pudo escribir donde dictó (¿cambió de ventana?): el texto quedó listo. Haga clic donde lo quiere y oprima ${HOTKEY_TEXT} para escribirlo.`,
      };
    case 'microphoneLost':
      return { ...s, microphone: 'failed', notice: 'Se desconectó el micrófono. Se transcribe lo que alcanzó a grabarse.' };
    case 'elevated':
      return { ...s, notice: 'No se pudo escribir en ese programa.' };
    case 'textRefused':
      if (e.constancia === true) return s;
      return {
        ...s,
        notice:
          e.reason === 'focusOnApp'
            ? `El cursor estaba en Quenlar: el texto sigue listo. Haga clic donde lo quiere y oprima ${HOTKEY_TEXT}.`
            : 'No se pudo escribir el dictado que estaba listo. Lo puede ver en Diccionario › Corregir el último dictado.',
      };
    case 'stopped':
      return { ...s, listening: false, transcribing: false, level: 0, provisional: '' };
    case 'paused':
      return { ...s, paused: e.paused === true };
    default:
      return s;
  }
}

export const ENGINE_KINDS = ['engineDownloading', 'engineLoading', 'engineReady', 'engineFailed', 'permissionNeeded'];

export function isEngineEvent(e: unknown): e is UiEvent {
  return !!e && typeof e === 'object' && ENGINE_KINDS.includes((e as UiEvent).kind);
}

export type LtState = 'off' | 'downloading' | 'starting' | 'ready' | 'unavailable';
export const LT_STATES: LtState[] = ['off', 'downloading', 'starting', 'ready', 'unavailable'];

export function isLtState(v: unknown): v is LtState {
  return typeof v === 'string' && (LT_STATES as string[]).includes(v);
}

export type UpdateState =
  | { kind: 'upToDate' }
  | { kind: 'available'; version: string; notes?: string }
  | { kind: 'downloading'; done: number; total: number }
  | { kind: 'installing' }
  | { kind: 'failed'; reason: string }
  // A build that cannot verify updates: said once, with nothing to retry.
  | { kind: 'unavailable'; reason: string };

export type Progress =
  | { kind: 'waiting' }
  | { kind: 'downloading'; done: number; total: number }
  | { kind: 'ready' }
  | { kind: 'failed'; reason: string };

export function isKinded(v: unknown): v is UiEvent {
  return !!v && typeof v === 'object' && typeof (v as UiEvent).kind === 'string';
}

export interface MicTestState {
  running: boolean;
  device: string;
  level: number;
  peak: number;
  failed: string;
  // The failure was that no microphone exists at all.
  noDevice: boolean;
  done: boolean;
}

export const initialMicTest: MicTestState = { running: false, device: '', level: 0, peak: 0, failed: '', noDevice: false, done: false };

export function reduceMicTest(s: MicTestState, e: UiEvent): MicTestState {
  switch (e.kind) {
    case 'device':
      return { ...s, device: str(e.name) };
    case 'level': {
      const v = num(e.value);
      return { ...s, level: v, peak: Math.max(s.peak, v) };
    }
    case 'done':
      return { ...s, running: false, done: true, level: 0, peak: Math.max(s.peak, num(e.peak)) };
    case 'failed':
      return { ...s, running: false, failed: str(e.reason) || 'failed', noDevice: e.noDevice === true };
    default:
      return s;
  }
}
