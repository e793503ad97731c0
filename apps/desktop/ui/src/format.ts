// Number and text formatting shared by every face. Rounding is half up.

const MB = 1048576;

export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

export function levelPercent(level: number): number {
  if (!(level > 0)) return 0;
  return Math.min(100, roundHalfUp(Math.sqrt(level / 0.3) * 100));
}

export function litBars(level: number): number {
  if (!(level > 0)) return 0;
  return Math.min(5, roundHalfUp(Math.sqrt(level / 0.3) * 5));
}

export function percentOf(done: number, total: number): number {
  if (!total) return 0;
  return Math.floor((done / total) * 100);
}


export function durationText(seconds: number): string {
  const m = roundHalfUp((Number.isFinite(seconds) ? seconds : 0) / 60);
  if (m < 1) return 'menos de 1 min';
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const mm = m % 60;
  return `${h} h ${String(mm).padStart(2, '0')} min`;
}

const counter = new Intl.NumberFormat('es-CO', { maximumFractionDigits: 0, useGrouping: true });

export function countText(n: number): string {
  return counter.format(Math.trunc(Number.isFinite(n) ? n : 0));
}

const MONTHS = [
  'enero', 'febrero', 'marzo', 'abril', 'mayo', 'junio',
  'julio', 'agosto', 'septiembre', 'octubre', 'noviembre', 'diciembre',
];

// Megabytes carry the thousands point like every other number shown.
export function sizeText(done: number, total: number): string {
  const a = countText(roundHalfUp(done / MB));
  const b = countText(roundHalfUp(total / MB));
  return `${a} de ${b} MB (${percentOf(done, total)} %)`;
}

export function longDate(d: Date): string {
  return `${d.getDate()} de ${MONTHS[d.getMonth()]} de ${d.getFullYear()}`;
}

// Last `limit` characters (code points) with an ellipsis in front when cut.
export function tailText(text: string, limit: number): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  return '…' + chars.slice(chars.length - limit).join('');
}

// First `limit` characters (code points) with an ellipsis after when cut.
export function headText(text: string, limit: number): string {
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  return chars.slice(0, limit).join('') + '…';
}
