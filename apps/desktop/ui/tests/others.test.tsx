import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Ajustes, Comandos, Constancia, Voz } from '../src/sections/Others';
import { withFakeCore } from './fakeCore';

const fake = withFakeCore();

describe('AI-use statement section', () => {
  it('arms the text, follows only statement events, keeps an edit and disarms when left', async () => {
    fake.core.handlers.engine_status = () => ({ kind: 'engineReady', name: 'Motor X' });
    fake.core.handlers.spelling_state = () => 'off';
    fake.core.handlers.arm_text = () => null;
    const { unmount } = render(<Constancia product="Quenlar" version="0.1.2" />);
    const box = screen.getByLabelText('Texto de la constancia') as HTMLTextAreaElement;
    await waitFor(() => expect(box.value).toContain('del habla Motor X.'));
    act(() => fake.core.emit('spelling', 'ready'));
    expect(box.value).toContain('Motor X y corrección ortográfica local (LanguageTool, software libre).');

    fireEvent.change(box, { target: { value: 'Mi constancia' } });
    act(() => fake.core.emit('spelling', 'off'));
    expect(box.value).toBe('Mi constancia');
    fireEvent.click(screen.getByText('Escribir en el documento'));
    await waitFor(() => expect(fake.core.named('arm_text').map((c) => c.args)).toEqual([{ text: 'Mi constancia' }]));

    act(() => fake.core.emit('dictation', { kind: 'textArmed', armed: true, constancia: false }));
    expect(screen.queryByText('Cancelar')).toBeNull();
    act(() => fake.core.emit('dictation', { kind: 'textArmed', armed: true, constancia: true }));
    expect(screen.getByText('Cancelar')).toBeTruthy();
    act(() => fake.core.emit('dictation', { kind: 'textRefused', reason: 'focusOnApp', constancia: true }));
    expect(screen.getByText(/el cursor estaba en esta ventana/)).toBeTruthy();

    fireEvent.click(screen.getByText('Restaurar texto original'));
    expect(box.value.startsWith('CONSTANCIA DE USO DE INTELIGENCIA ARTIFICIAL')).toBe(true);
    fireEvent.change(box, { target: { value: '   ' } });
    expect((screen.getByText('Escribir en el documento') as HTMLButtonElement).disabled).toBe(true);

    unmount();
    await waitFor(() => expect(fake.core.named('arm_text').at(-1)!.args).toEqual({ text: null }));
  });
});

describe('AI-use statement edited while armed', () => {
  // The section open with the generated text, over a core that, like the
  // real one, announces every arming and disarming.
  const openSection = async () => {
    fake.core.handlers.engine_status = () => ({ kind: 'engineReady', name: 'Motor X' });
    fake.core.handlers.spelling_state = () => 'off';
    fake.core.handlers.arm_text = (a) => {
      setTimeout(() => fake.core.emit('dictation', { kind: 'textArmed', armed: a.text !== null, constancia: true }), 0);
      return null;
    };
    render(<Constancia product="Quenlar" version="0.1.2" />);
    const box = screen.getByLabelText('Texto de la constancia') as HTMLTextAreaElement;
    await waitFor(() => expect(box.value).toContain('del habla Motor X.'));
    return box;
  };

  it('arms the edited text and disarms when the box is emptied', async () => {
    const box = await openSection();
    fireEvent.change(box, { target: { value: 'Primera versión' } });
    fireEvent.click(screen.getByText('Escribir en el documento'));
    await screen.findByText(/donde quiere la constancia/);

    fireEvent.change(box, { target: { value: 'Segunda versión' } });
    await waitFor(() => expect(fake.core.named('arm_text').at(-1)!.args).toEqual({ text: 'Segunda versión' }));
    expect(screen.getByText(/donde quiere la constancia/)).toBeTruthy();

    fireEvent.click(screen.getByText('Restaurar texto original'));
    await waitFor(() => expect(String(fake.core.named('arm_text').at(-1)!.args.text)).toMatch(/^CONSTANCIA DE USO/));

    fireEvent.change(box, { target: { value: '  ' } });
    await waitFor(() => expect(fake.core.named('arm_text').at(-1)!.args).toEqual({ text: null }));
    await waitFor(() => expect(screen.queryByText(/donde quiere la constancia/)).toBeNull());
    expect((screen.getByText('Escribir en el documento') as HTMLButtonElement).disabled).toBe(true);

    // Disarmed: typing again arms nothing until the button is pressed.
    const calls = fake.core.named('arm_text').length;
    fireEvent.change(box, { target: { value: 'Tercera versión' } });
    expect(fake.core.named('arm_text')).toHaveLength(calls);
    fireEvent.click(screen.getByText('Escribir en el documento'));
    await waitFor(() => expect(fake.core.named('arm_text').at(-1)!.args).toEqual({ text: 'Tercera versión' }));
  });

  it('does not re-arm a statement that was already typed', async () => {
    const box = await openSection();
    fireEvent.click(screen.getByText('Escribir en el documento'));
    await screen.findByText(/donde quiere la constancia/);
    act(() => fake.core.emit('dictation', { kind: 'textWritten', constancia: true }));
    await screen.findByText('La constancia se escribió en su documento.');
    fireEvent.change(box, { target: { value: 'Otra' } });
    expect(fake.core.named('arm_text')).toHaveLength(1);
  });
});

describe('voice donation section', () => {
  it('shows the status with a missing date, withdraws after confirming, and keeps the status on error', async () => {
    fake.core.handlers.voice_status = () => ({ aceptado: true, desde: null, dictados: 7, borrado_pendiente: false });
    let fail = true;
    fake.core.handlers.voice_withdraw = () => {
      if (fail) throw 'No se pudo conectar con el servidor.';
      return { aceptado: false, desde: null, dictados: 0, borrado_pendiente: true };
    };
    render(<Voz />);
    await screen.findByText(/Desde el —\. Dictados recibidos \(de los últimos 6 meses\): 7\./);
    fireEvent.click(screen.getByText('Retirar la autorización', { selector: 'button' }));
    fireEvent.click(screen.getByText('Sí, retirar y borrar todo'));
    await screen.findByText('No se pudo conectar con el servidor.');
    expect(screen.getByText('Está donando su voz')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByText('Sí, retirar y borrar todo'));
    await screen.findByText(/Falta confirmar con el servidor el borrado/);
    expect(screen.queryByText('Está donando su voz')).toBeNull();
  });
});

describe('settings section', () => {
  it('falls back to the defaults when the settings cannot be read and writes each change at once', async () => {
    fake.core.handlers.get_settings = () => {
      throw 'x';
    };
    fake.core.handlers.set_specialty = () => null;
    fake.core.handlers.set_advanced_spelling = () => {
      throw 'ignorado';
    };
    render(<Ajustes />);
    const spelling = (await screen.findByLabelText('Tildes por contexto')) as HTMLInputElement;
    await waitFor(() => expect(spelling.checked).toBe(true));
    fireEvent.click(spelling);
    expect(spelling.checked).toBe(false);
    fireEvent.click(screen.getByLabelText('Derecho'));
    await waitFor(() => expect(fake.core.named('set_specialty').map((c) => c.args)).toEqual([{ specialty: 'derecho' }]));
    expect(fake.core.named('set_advanced_spelling').map((c) => c.args)).toEqual([{ on: false }]);
    expect(spelling.checked).toBe(false);
    expect(screen.getByText('Apagado.')).toBeTruthy();
  });
});

describe('voice commands section', () => {
  it('shows one card per group in the order of first rows, and only the closing card without an answer', async () => {
    fake.core.handlers.voice_commands = () => [
      { group: 'Puntuación', say: 'punto', writes: '.' },
      { group: 'Párrafos', say: 'nueva línea', writes: 'Salto de línea' },
      { group: 'Puntuación', say: 'coma', writes: ',' },
    ];
    const { container, unmount } = render(<Comandos />);
    await screen.findByText('«coma»');
    expect(Array.from(container.querySelectorAll('.card h2')).map((h) => h.textContent)).toEqual(['Puntuación', 'Párrafos', 'Al terminar']);
    unmount();
    fake.core.handlers.voice_commands = () => {
      throw 'x';
    };
    const again = render(<Comandos />);
    await waitFor(() => expect(fake.core.named('voice_commands')).toHaveLength(2));
    expect(Array.from(again.container.querySelectorAll('.card h2')).map((h) => h.textContent)).toEqual(['Al terminar']);
  });
});
