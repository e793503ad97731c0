// Pure logic of the dictionary and templates sections.

export interface UserEntry { spoken: string; written: string }
export interface Template { name: string; text: string }

export const DICTIONARY_LIMIT = 2000;

// Mirrors the core's normalisation closely enough to tell entries apart.
function form(s: string): string {
  return Array.from(s.replace(/\s+/gu, ' ').trim()).slice(0, 100).join('');
}

export function entryKey(e: UserEntry): string {
  const spoken = form(e.spoken ?? '');
  return (spoken !== '' ? spoken : form(e.written ?? '')).toLowerCase();
}

export function readEntries(v: unknown): UserEntry[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((e) => e && typeof e === 'object' && typeof (e as UserEntry).written === 'string')
    .map((e) => ({ spoken: typeof (e as UserEntry).spoken === 'string' ? (e as UserEntry).spoken : '', written: (e as UserEntry).written }));
}

export function readTemplates(v: unknown): Template[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((t) => t && typeof t === 'object' && typeof (t as Template).name === 'string' && typeof (t as Template).text === 'string')
    .map((t) => ({ name: (t as Template).name, text: (t as Template).text }));
}

// What the core kept of a list made of `added` entries in front of `previous`:
// how many of the added ones survive, and which previous entries were lost
// without being replaced by an added entry of the same key (the size limit).
export function keptAndDropped(added: UserEntry[], previous: UserEntry[], stored: UserEntry[]) {
  const storedKeys = new Set(stored.map(entryKey));
  const addedKeys = new Set(added.map(entryKey).filter((k) => k !== ''));
  let kept = 0;
  for (const k of addedKeys) if (storedKeys.has(k)) kept++;
  const dropped = previous.filter((e) => {
    const k = entryKey(e);
    return k !== '' && !storedKeys.has(k) && !addedKeys.has(k) && form(e.written) !== '';
  });
  return { kept, dropped };
}

export function droppedNote(dropped: UserEntry[]): string {
  if (dropped.length === 0) return '';
  const names = dropped.map((e) => `«${form(e.written)}»`).join(', ');
  return ` Su diccionario llegó al límite de 2.000 palabras: se quitaron las más antiguas: ${names}.`;
}

// Runs of white space and of other characters, in order.
export function runs(text: string): string[] {
  return text.match(/\s+|\S+/gu) ?? [];
}

// The word a run stands for, without leading and trailing non-letters and
// non-numbers; empty when nothing is left.
export function wordOf(run: string): string {
  return run.replace(/^[^\p{L}\p{N}]+/u, '').replace(/[^\p{L}\p{N}]+$/u, '');
}

export function templateKey(name: string): string {
  return name.trim().toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
}

export function nameTaken(templates: Template[], name: string, editing: number | null): boolean {
  const key = templateKey(name);
  return templates.some((t, i) => i !== editing && templateKey(t.name) === key);
}

export function withTemplate(templates: Template[], t: Template, editing: number | null): Template[] {
  if (editing === null) return [...templates, t];
  return templates.map((old, i) => (i === editing ? t : old));
}

// How the core's answer treats the template just saved: kept under its name,
// kept under another name (the core renames), or dropped.
export function savedOutcome(sent: Template, others: Template[], stored: Template[]):
  | { kind: 'saved' }
  | { kind: 'renamed'; name: string }
  | { kind: 'dropped' } {
  if (stored.some((t) => t.name === sent.name)) return { kind: 'saved' };
  const otherNames = new Set(others.map((t) => t.name));
  const fresh = stored.filter((t) => !otherNames.has(t.name));
  if (fresh.length === 1) return { kind: 'renamed', name: fresh[0].name };
  return { kind: 'dropped' };
}

export const EXAMPLE_TEMPLATE: Template = {
  name: 'examen físico normal',
  text: [
    'Paciente alerta, orientado, hidratado.',
    'Ruidos cardíacos rítmicos, sin soplos. Murmullo vesicular conservado.',
    'Abdomen blando, depresible, no doloroso.',
  ].join('\n'),
};
