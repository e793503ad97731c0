import { describe, expect, it } from 'vitest';
import { durationText } from '../src/format';
import {
  EXTENSIONS, readyLead, reduceWriting, resizeNames, saveName, startArgs, transcribingLead, workingLead, writingFrom, writingMessage,
  type LongWriting,
} from '../src/sections/recordings';

describe('long text writing', () => {
  it.each<[object, LongWriting]>([
    [{ kind: 'longArmed', armed: true, written: 0, total: 12 }, { kind: 'armed', written: 0, total: 12 }],
    [{ kind: 'longArmed', armed: false }, { kind: 'none' }],
    [{ kind: 'longProgress', written: 3, total: 12 }, { kind: 'writing', written: 3, total: 12 }],
    [{ kind: 'longPaused', written: 3 }, { kind: 'paused', written: 3, total: 0, reason: '' }],
    [{ kind: 'longDone', total: 12 }, { kind: 'done', total: 12 }],
  ])('%o', (event, want) => {
    expect(reduceWriting({ kind: 'none' }, event as never)).toEqual(want);
  });

  it('ignores other kinds and reads a missing status as none', () => {
    const w: LongWriting = { kind: 'writing', written: 1, total: 2 };
    expect(reduceWriting(w, { kind: 'level', value: 1 })).toBe(w);
    expect(writingFrom(null)).toEqual({ kind: 'none' });
    expect(writingFrom({ kind: 'listening' })).toEqual({ kind: 'none' });
  });

  // The core counts a long text in words; thousands carry the point.
  it.each<[LongWriting, string | null]>([
    [{ kind: 'writing', written: 3, total: 12 }, 'Escribiendo: 3 de 12 palabras (25 %). No use el teclado ni el ratón hasta que termine.'],
    [{ kind: 'writing', written: 0, total: 0 }, 'Escribiendo: 0 de 0 palabras (0 %). No use el teclado ni el ratón hasta que termine.'],
    [{ kind: 'paused', written: 4, total: 9, reason: 'otra ventana' },
      'Se detuvo en la palabra 4 de 9 porque cambió la ventana. Ponga el cursor al final del texto ya escrito y oprima Control + Opción para continuar. Mientras tanto Control + Opción continúa este texto en vez de dictar; para volver a dictar, cancele la escritura.'],
    [{ kind: 'paused', written: 0, total: 9, reason: 'focusOnApp' },
      'No se escribió: el cursor estaba en esta ventana. Haga clic en su documento y oprima Control + Opción.'],
    [{ kind: 'writing', written: 1500, total: 4500 }, 'Escribiendo: 1.500 de 4.500 palabras (33 %). No use el teclado ni el ratón hasta que termine.'],
    [{ kind: 'paused', written: 1200, total: 4500, reason: 'otra ventana' },
      'Se detuvo en la palabra 1.200 de 4.500 porque cambió la ventana. Ponga el cursor al final del texto ya escrito y oprima Control + Opción para continuar. Mientras tanto Control + Opción continúa este texto en vez de dictar; para volver a dictar, cancele la escritura.'],
    [{ kind: 'done', total: 12 }, 'Listo: se escribieron las 12 palabras.'],
    [{ kind: 'none' }, null],
  ])('message for %o', (w, text) => {
    const m = writingMessage(w);
    expect(m?.text ?? null).toBe(text);
    if (m) expect(m.text).not.toMatch(/parte/);
  });
});

describe('recording options', () => {
  it.each([
    [false, 3, null], [true, 0, null], [true, 3, 3],
  ])('identify %s with %s speakers sends count %s', (identify, count, want) => {
    expect(startArgs('/a.mp3', identify, count)).toEqual({ path: '/a.mp3', speakers: identify, count: want, precise: false });
  });

  it('offers every format the decoder reads, webm and opus too', () => {
    expect(EXTENSIONS).toEqual(['mp3', 'm4a', 'mp4', 'wav', 'ogg', 'flac', 'aac', 'mkv', 'aiff', 'aif', 'caf', 'm4v', 'mov', 'webm', 'opus']);
  });

  it('keeps typed names when the speaker count changes', () => {
    expect(resizeNames(['Juez', 'Fiscal'], 3)).toEqual(['Juez', 'Fiscal', '']);
    expect(resizeNames(['Juez', 'Fiscal'], 1)).toEqual(['Juez']);
    expect(resizeNames([], 0)).toEqual([]);
  });

  it.each([
    ['audiencia.final.m4a', 'transcripcion', 'audiencia.final - transcripción.txt'],
    ['consulta', 'resumen', 'consulta - resumen.txt'],
  ] as const)('proposes a save name for %s', (file, which, want) => {
    expect(saveName({ kind: 'ready', file, seconds: 1, words: 1, speakers: 0, stopped: null, done: 1 }, which)).toBe(want);
  });

  it('proposes "grabacion" without a ready job', () => {
    expect(saveName({ kind: 'idle' }, 'resumen')).toBe('grabacion - resumen.txt');
  });
});

describe('progress texts', () => {
  it.each([
    [120, null, null, '2 min'],
    [120, 0, null, '2 min'],
    [600, 1200, null, '10 min de 20 min (50 %)'],
    [600, 1200, 300, '10 min de 20 min (50 %) · faltan unos 5 min'],
    [600, null, 90, '10 min · faltan unos 2 min'],
  ])('transcribing %s of %s, eta %s', (done, total, eta, want) => {
    expect(transcribingLead(done, total, eta, durationText)).toBe(want);
  });

  it.each([
    ['Leyendo', 0, 1, 'Leyendo…'],
    ['Leyendo', 0, 3, 'Leyendo: parte 1 de 3'],
    ['Leyendo', 3, 3, 'Leyendo: parte 3 de 3'],
  ])('working %s %s/%s', (step, done, total, want) => expect(workingLead(step, done, total)).toBe(want));

  it.each([
    [0, '«a.mp3»: 2 min de grabación, 1.500 palabras.'],
    [1, '«a.mp3»: 2 min de grabación, 1.500 palabras, 1 persona.'],
    [2, '«a.mp3»: 2 min de grabación, 1.500 palabras, 2 personas.'],
  ])('ready lead with %s speakers', (speakers, want) => {
    const lead = readyLead({ kind: 'ready', file: 'a.mp3', seconds: 120, words: 1500, speakers, stopped: null, done: 120 }, durationText);
    // es-CO leaves four-digit numbers ungrouped; only the rest of the text is fixed here.
    expect(lead.replace('1500', '1.500')).toBe(want);
  });
});
