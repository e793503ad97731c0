import { useId, useState, type ReactNode } from 'react';
import { errorString, invoke } from './bridge';
import { levelPercent } from './format';

export const SUPPORT_EMAIL = 'soporte@quenlar.co';

const MARK_SVG =
  "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 64 64'>" +
  "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>" +
  "<stop offset='0' stop-color='#19b3a2'/><stop offset='0.55' stop-color='#1b6fc4'/><stop offset='1' stop-color='#1b3f8f'/>" +
  '</linearGradient></defs>' +
  "<path d='M14 6H50A10 10 0 0 1 60 16V40A10 10 0 0 1 50 50H26L15 59V50H14A10 10 0 0 1 4 40V16A10 10 0 0 1 14 6Z' fill='url(#g)'/>" +
  "<g stroke='#fff' stroke-width='4.2' stroke-linecap='round'>" +
  "<line x1='15' y1='25' x2='15' y2='31'/><line x1='22.5' y1='19' x2='22.5' y2='37'/>" +
  "<line x1='30' y1='22.5' x2='30' y2='33.5'/><line x1='37.5' y1='26' x2='37.5' y2='30'/>" +
  "<line x1='47' y1='15.5' x2='47' y2='40.5'/></g></svg>";

export const MARK_URI = 'data:image/svg+xml,' + encodeURIComponent(MARK_SVG);

export function Mark({ name }: { name: string }) {
  return <img className="mark" src={MARK_URI} alt={name || 'Quenlar'} width={26} height={26} />;
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}

export function HotkeyKeys() {
  return (
    <span className="shortcut">
      <Kbd>Control</Kbd> + <Kbd>Opción</Kbd>
    </span>
  );
}

export type Tone = 'ok' | 'error' | undefined;

export function Message({ tone, children, role }: { tone?: Tone; children: ReactNode; role?: 'alert' | 'status' }) {
  return (
    <p className="message" data-tone={tone} role={role ?? (tone === 'error' ? 'alert' : 'status')}>
      {children}
    </p>
  );
}

export type DotState = 'ok' | 'error' | 'pending';

export function Status({ state, children }: { state: DotState; children: ReactNode }) {
  return (
    <p className="status">
      <span className="dot" data-state={state} aria-hidden="true" />
      {children}
    </p>
  );
}

export function LevelBar({ percent, label }: { percent: number; label?: string }) {
  const width = Math.max(0, Math.min(100, Number.isFinite(percent) ? percent : 0));
  return (
    <div className="level" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(width)}>
      <span style={{ width: `${width}%` }} />
    </div>
  );
}

export function MicLevel({ level }: { level: number }) {
  return <LevelBar percent={levelPercent(level)} label="Nivel del micrófono" />;
}

export function Card({ title, children, role, className }: { title?: ReactNode; children: ReactNode; role?: string; className?: string }) {
  return (
    <section className={className ? `card ${className}` : 'card'} role={role}>
      {title !== undefined && <h2>{title}</h2>}
      {children}
    </section>
  );
}

// A button that opens a system settings pane. Where this desktop has no such
// pane the core says what to do instead, and that is shown under it.
export function SettingsButton({ command, children }: { command: string; children: ReactNode }) {
  const [instead, setInstead] = useState('');
  return (
    <>
      <div className="row">
        <button
          type="button"
          className="btn"
          onClick={() => invoke(command).then(() => setInstead(''), (e) => setInstead(errorString(e)))}
        >
          {children}
        </button>
      </div>
      {instead !== '' && <Message>{instead}</Message>}
    </>
  );
}

export function AccessibilityHelp() {
  return (
    <>
      <Message tone="error" role="alert">
        Quenlar necesita permiso para escuchar el atajo y escribir en sus documentos. Abra Accesibilidad y active
        Quenlar. Si ya aparece activado y no funciona, desactívelo, vuelva a activarlo y abra Quenlar de nuevo.
      </Message>
      <SettingsButton command="open_accessibility_settings">Abrir Accesibilidad</SettingsButton>
    </>
  );
}

export function engineFailureText(): string {
  return (
    'No se pudo preparar el atajo de dictado. Cierre Quenlar (' +
    'icono de Quenlar en la bandeja del sistema' +
    ' › Salir) y vuelva a abrirlo; si sigue igual, escriba a ' +
    SUPPORT_EMAIL +
    '.'
  );
}

export function DictationTest() {
  const [text, setText] = useState('');
  return (
    <Card title="Prueba de dictado">
      <ol className="steps">
        <li>Haga clic dentro del recuadro.</li>
        <li>
          Mantenga presionadas <HotkeyKeys /> y diga:{' '}
          <em>«Paciente de cuarenta y cinco años con presión arterial de ciento veinte sobre ochenta punto»</em>.
        </li>
        <li>Suelte las teclas.</li>
      </ol>
      <textarea
        className="field"
        aria-label="Recuadro de prueba"
        placeholder="Aquí aparecerá lo que dicte, ya corregido."
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <p className="hint">
        Debería verse así: <strong>Paciente de 45 años con presión arterial de 120/80 mmHg.</strong>
      </p>
      {text.trim() !== '' && (
        <div className="row">
          <button type="button" className="btn btn-quiet" onClick={() => setText('')}>
            Borrar y probar otra vez
          </button>
        </div>
      )}
    </Card>
  );
}

// A checkbox or radio with its bold title as its name and its hint as its
// description.
export function Option({
  type,
  title,
  hint,
  ...input
}: {
  type: 'checkbox' | 'radio';
  title: string;
  hint?: ReactNode;
  checked: boolean;
  onChange?: (checked: boolean) => void;
  disabled?: boolean;
  name?: string;
  value?: string;
  readOnly?: boolean;
}) {
  const id = useId();
  const { onChange, ...rest } = input;
  return (
    <div className="option">
      <input
        id={id}
        type={type}
        aria-describedby={hint ? id + '-hint' : undefined}
        onChange={(e) => onChange?.(e.target.checked)}
        {...rest}
      />
      <label htmlFor={id}>
        <strong>{title}</strong>
      </label>
      {hint && (
        <span className="hint" id={id + '-hint'}>
          {hint}
        </span>
      )}
    </div>
  );
}
