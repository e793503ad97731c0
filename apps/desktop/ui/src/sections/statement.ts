import { longDate } from '../format';

export const DEFAULT_ENGINE = 'GPT-4o Transcribe (OpenAI)';

export function statementText(product: string, version: string, engine: string, withSpelling: boolean, date: Date): string {
  return [
    'CONSTANCIA DE USO DE INTELIGENCIA ARTIFICIAL',
    '',
    `Herramienta: ${product}, versión ${version}, aplicación de dictado por voz.`,
    `Modelo: transcripción automática del habla ${engine}${withSpelling ? ' y corrección ortográfica local (LanguageTool, software libre)' : ''}.`,
    `Proveedor de la herramienta: TORVELMA SAS (${product}). Proveedor del modelo: OpenAI.`,
    `Fecha de uso: ${longDate(date)}.`,
    '',
    'Alcance: la herramienta convirtió en texto lo que el autor dictó y corrigió la ortografía, la puntuación y el formato de números. No generó contenido, argumentos, citas ni decisiones. El texto fue revisado por el autor, quien responde por su contenido.',
    '',
    'Procesamiento: el audio se envió cifrado a OpenAI, a través del servidor del proveedor de la herramienta, solo para transcribirlo; ni el audio ni el texto se almacenaron. La corrección se hizo en el equipo del autor.',
    '',
    'Esta constancia se deja en atención al Acuerdo PCSJA24-12243 del Consejo Superior de la Judicatura.',
  ].join('\n');
}

export type WriteState = 'idle' | 'armed' | 'written' | 'focusOnApp' | 'failed';

export function reduceWriteState(s: WriteState, e: { kind: string; [k: string]: unknown }): WriteState {
  if (e.constancia !== true) return s;
  switch (e.kind) {
    case 'textArmed':
      return e.armed === true ? 'armed' : 'idle';
    case 'textWritten':
      return 'written';
    case 'textRefused':
      return e.reason === 'focusOnApp' ? 'focusOnApp' : 'failed';
    default:
      return s;
  }
}

// What an edit of the box asks of an armed statement: the edited text, or
// null (disarm) when nothing but blanks is left.
export function rearmArgs(text: string): { text: string | null } {
  return { text: text.trim() === '' ? null : text };
}

// Sends one call at a time and, of the calls asked meanwhile, only the last:
// replies may come back in any order, and the core must end with the newest
// text armed.
export function latestOnly<T>(send: (value: T) => Promise<unknown>): (value: T) => void {
  let busy = false;
  let next: { value: T } | null = null;
  const run = (value: T) => {
    busy = true;
    send(value)
      .catch(() => {})
      .finally(() => {
        busy = false;
        if (next) {
          const { value: v } = next;
          next = null;
          run(v);
        }
      });
  };
  return (value: T) => {
    if (busy) next = { value };
    else run(value);
  };
}

// Groups in the order of their first row.
export function groupRows<T extends { group: string }>(rows: T[]): [string, T[]][] {
  const groups = new Map<string, T[]>();
  for (const r of rows) {
    const list = groups.get(r.group);
    if (list) list.push(r);
    else groups.set(r.group, [r]);
  }
  return Array.from(groups.entries());
}
