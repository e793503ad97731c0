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
