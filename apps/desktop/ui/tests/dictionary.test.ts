import { describe, expect, it, vi } from 'vitest';
import { droppedNote, keptAndDropped, nameTaken, runs, savedOutcome, templateKey, withTemplate, wordOf } from '../src/sections/dictionary';
import { groupRows, latestOnly, rearmArgs, reduceWriteState, statementText } from '../src/sections/statement';

const e = (written: string, spoken = '') => ({ written, spoken });

describe('last dictation words', () => {
  it('splits into runs and finds the clickable word', () => {
    const r = runs('Dijo (Zuluaga),  y  ...');
    expect(r).toEqual(['Dijo', ' ', '(Zuluaga),', '  ', 'y', '  ', '...']);
    expect(r.map(wordOf)).toEqual(['Dijo', '', 'Zuluaga', '', 'y', '', '']);
    expect(wordOf('«120/80»')).toBe('120/80');
    expect(wordOf('¿Ñandú?')).toBe('Ñandú');
  });
});

describe('dictionary saves', () => {
  it('counts the imported entries the core kept', () => {
    const previous = [e('Zuluaga', 'su luaga'), e('INVIMA')];
    const added = [e('Zuluaga', 'Su Luaga'), e('Cañas'), e('cañas'), e('  ')];
    const stored = [e('Zuluaga', 'Su Luaga'), e('Cañas'), e('INVIMA')];
    expect(keptAndDropped(added, previous, stored)).toEqual({ kept: 2, dropped: [] });
  });

  it('names the old entries lost at the 2,000 limit, not the replaced ones', () => {
    const previous = Array.from({ length: 2000 }, (_, i) => e(`w${i}`));
    const stored = [e('nueva'), ...previous.slice(0, 1999)];
    const { kept, dropped } = keptAndDropped([e('nueva')], previous, stored);
    expect(kept).toBe(1);
    expect(dropped).toEqual([e('w1999')]);
    expect(droppedNote(dropped)).toBe(' Su diccionario llegó al límite de 2.000 palabras: se quitaron las más antiguas: «w1999».');
    expect(droppedNote([])).toBe('');
    // A replacement of the same spoken form is not a loss.
    expect(keptAndDropped([e('Zuluaga', 'su luaga')], [e('Suluaga', 'su  luaga')], [e('Zuluaga', 'su luaga')]).dropped).toEqual([]);
  });
});

describe('templates', () => {
  it.each([
    ['Examen Físico', 'examen fisico'], ['año', 'ano'], ['  Nota  ', 'nota'],
  ])('%s and %s share a key', (a, b) => expect(templateKey(a)).toBe(templateKey(b)));

  it('refuses a name taken by another template, not by the one edited', () => {
    const list = [{ name: 'examen fisico', text: 'a' }, { name: 'nota', text: 'b' }];
    expect(nameTaken(list, 'Examen Físico', null)).toBe(true);
    expect(nameTaken(list, 'Examen Físico', 0)).toBe(false);
    expect(nameTaken(list, 'Examen Físico', 1)).toBe(true);
    expect(withTemplate(list, { name: 'x', text: 'y' }, 1)).toEqual([list[0], { name: 'x', text: 'y' }]);
    expect(withTemplate(list, { name: 'x', text: 'y' }, null)).toHaveLength(3);
  });

  it('tells saved, renamed and dropped apart from what the core returned', () => {
    const others = [{ name: 'nota', text: 'b' }];
    expect(savedOutcome({ name: 'alta', text: 't' }, others, [...others, { name: 'alta', text: 't' }])).toEqual({ kind: 'saved' });
    expect(savedOutcome({ name: 'plantilla alta', text: 't' }, others, [...others, { name: 'alta', text: 't' }]))
      .toEqual({ kind: 'renamed', name: 'alta' });
    expect(savedOutcome({ name: 'Nota', text: 't' }, others, others)).toEqual({ kind: 'dropped' });
  });
});

describe('AI-use statement', () => {
  const date = new Date(2026, 9, 4);
  it('names the spelling aid only when the grammar server is ready', () => {
    const on = statementText('Quenlar', '0.1.2', 'Motor X', true, date).split('\n');
    const off = statementText('Quenlar', '0.1.2', 'Motor X', false, date).split('\n');
    expect(on).toHaveLength(12);
    expect(on[3]).toBe('Modelo: transcripción automática del habla Motor X y corrección ortográfica local (LanguageTool, software libre).');
    expect(off[3]).toBe('Modelo: transcripción automática del habla Motor X.');
    expect(on[2]).toBe('Herramienta: Quenlar, versión 0.1.2, aplicación de dictado por voz.');
    expect(on[5]).toBe('Fecha de uso: 4 de octubre de 2026.');
    expect([on[1], on[6], on[8], on[10]]).toEqual(['', '', '', '']);
  });

  it('follows only the statement typing events', () => {
    expect(reduceWriteState('idle', { kind: 'textArmed', armed: true, constancia: true })).toBe('armed');
    expect(reduceWriteState('armed', { kind: 'textArmed', armed: false, constancia: true })).toBe('idle');
    expect(reduceWriteState('armed', { kind: 'textWritten', constancia: false })).toBe('armed');
    expect(reduceWriteState('armed', { kind: 'textWritten', constancia: true })).toBe('written');
    expect(reduceWriteState('armed', { kind: 'textRefused', reason: 'focusOnApp', constancia: true })).toBe('focusOnApp');
    expect(reduceWriteState('armed', { kind: 'textRefused', reason: 'x', constancia: true })).toBe('failed');
  });

  it.each([
    ['Mi texto', { text: 'Mi texto' }],
    ['  Mi texto\n', { text: '  Mi texto\n' }],
    ['', { text: null }],
    [' \n\t ', { text: null }],
  ])('an edit of an armed statement %j asks %j', (text, want) => expect(rearmArgs(text)).toEqual(want));

  it('sends one arming at a time and, of those asked meanwhile, only the newest', async () => {
    const sent: string[] = [];
    const replies: (() => void)[] = [];
    const arm = latestOnly((v: string) => {
      sent.push(v);
      return new Promise<void>((resolve) => replies.push(resolve));
    });
    arm('a');
    arm('ab');
    arm('abc');
    expect(sent).toEqual(['a']);
    replies[0]();
    await vi.waitFor(() => expect(sent).toEqual(['a', 'abc']));
    replies[1]();
    arm('abcd');
    await vi.waitFor(() => expect(sent).toEqual(['a', 'abc', 'abcd']));
  });

  it('keeps sending after a refused arming', async () => {
    const sent: string[] = [];
    let first = true;
    const arm = latestOnly(async (v: string) => {
      sent.push(v);
      if (first) {
        first = false;
        throw 'refused';
      }
    });
    arm('a');
    arm('b');
    await vi.waitFor(() => expect(sent).toEqual(['a', 'b']));
  });

  it('groups voice commands in the order of their first row', () => {
    const rows = [{ group: 'B', say: '1' }, { group: 'A', say: '2' }, { group: 'B', say: '3' }];
    expect(groupRows(rows).map(([g, l]) => [g, l.map((r) => r.say)])).toEqual([['B', ['1', '3']], ['A', ['2']]]);
  });
});
