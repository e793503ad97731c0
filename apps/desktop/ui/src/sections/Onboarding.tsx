import { useState } from 'react';
import { invoke } from '../bridge';
import { AccessibilityHelp, Card, DictationTest, Mark, Message, MicLevel, Option, SettingsButton, Status, engineFailureText, type DotState } from '../components';
import { followEngineDetail, followMicTest, useAlive } from '../hooks';
import type { UiEvent } from '../state';

export const STEPS: { name: string; heading: string }[] = [
  { name: 'Idioma', heading: 'Bienvenido' },
  { name: 'Micrófono', heading: 'Micrófono' },
  { name: 'Motor de voz', heading: 'Motor de voz' },
  { name: 'Especialidad', heading: 'Especialidad' },
  { name: 'Prueba', heading: 'Pruebe su primer dictado' },
];

// Step 2 waits only for an engine the core says is loading: when the status
// could not be asked, nothing would ever open it, so the user may go on.
export function canGoOn(step: number, engine: UiEvent, engineUnknown: boolean): boolean {
  return !(step === 2 && engine.kind === 'engineLoading' && !engineUnknown);
}

export function primaryLabel(step: number, micOk: boolean): string {
  if (step === 4) return 'Empezar a usar';
  if (step === 1 && !micOk) return 'Omitir por ahora';
  return 'Continuar';
}

export function Onboarding({ product, onDone }: { product: string; onDone: () => void }) {
  const [step, setStep] = useState(0);
  const [specialty, setSpecialty] = useState<'medicina' | 'derecho'>('medicina');
  const [pending, setPending] = useState(false);
  const { engine, unknown } = followEngineDetail();
  const [mic, startMic] = followMicTest();
  const alive = useAlive();
  const micOk = mic.done && mic.peak > 0.01;
  const open = canGoOn(step, engine, unknown);

  const primary = async () => {
    if (pending) return;
    setPending(true);
    try {
      if (step === 3) await invoke('set_specialty', { specialty });
      if (step < 4) {
        if (alive.current) setStep(step + 1);
      } else {
        await invoke('finish_onboarding');
        if (alive.current) onDone();
      }
    } catch {
      // The step stays as it is.
    } finally {
      if (alive.current) setPending(false);
    }
  };

  return (
    <div className="welcome">
      <header className="welcome-head">
        <div className="brand">
          <Mark name={product} />
          <span>{product}</span>
        </div>
        <div
          className="progress"
          role="progressbar"
          aria-label="Pasos de la bienvenida"
          aria-valuemin={1}
          aria-valuemax={5}
          aria-valuenow={step + 1}
          aria-valuetext={`Paso ${step + 1} de 5: ${STEPS[step].name}`}
        >
          {STEPS.map((s, i) => (
            <div key={s.name} className="progress-step" data-state={i < step ? 'done' : i === step ? 'current' : 'todo'}>
              <span />
              {s.name}
            </div>
          ))}
        </div>
      </header>
      <main className="welcome-body">
        <h1>{STEPS[step].heading}</h1>
        {step === 0 && <StepLanguage product={product} />}
        {step === 1 && (
          <>
            <p className="lead">Oprima «Probar micrófono» y hable unos segundos. Nada se graba.</p>
            <Card>
              <div className="row spread">
                <span>{mic.device || 'Micrófono predeterminado del sistema'}</span>
                <button type="button" className="btn" onClick={startMic} disabled={mic.running}>
                  {mic.running ? 'Escuchando…' : 'Probar micrófono'}
                </button>
              </div>
              <MicLevel level={mic.level} />
              {micOk && <Message tone="ok">Su micrófono funciona.</Message>}
              {mic.done && !micOk && (
                <Message tone="error" role="alert">
                  No se escuchó su voz. Revise que el micrófono esté conectado y no esté silenciado, y pruebe otra vez.
                </Message>
              )}
              {mic.failed !== '' && mic.noDevice && (
                <Message tone="error" role="alert">
                  No se encontró ningún micrófono. Conecte uno y vuelva a intentar.
                </Message>
              )}
              {mic.failed !== '' && !mic.noDevice && (
                <>
                  <Message tone="error" role="alert">
                    El sistema no dejó abrir el micrófono. Permita el acceso al micrófono para Quenlar y vuelva a probar.
                  </Message>
                  <SettingsButton command="open_microphone_settings">Abrir la configuración del micrófono</SettingsButton>
                </>
              )}
            </Card>
          </>
        )}
        {step === 2 && <StepEngine product={product} engine={engine} />}
        {step === 3 && (
          <>
            <p className="lead">Ajusta el vocabulario. Puede cambiarla después en Ajustes.</p>
            <Card>
              <SpecialtyChoice
                value={specialty}
                onChange={setSpecialty}
                hints={[
                  'Medicamentos, diagnósticos y unidades. Al terminar cada dictado se marcan medicamentos, enfermedades, partes del cuerpo, exámenes y procedimientos para revisarlos.',
                  'Términos jurídicos, artículos, códigos y latinismos.',
                ]}
              />
            </Card>
          </>
        )}
        {step === 4 && <DictationTest />}
      </main>
      <footer className="welcome-foot">
        <button type="button" className="btn btn-quiet" disabled={step === 0} onClick={() => setStep(Math.max(0, step - 1))}>
          Atrás
        </button>
        <span className="hint">Paso {step + 1} de 5</span>
        <button type="button" className="btn btn-primary" disabled={!open} onClick={primary}>
          {primaryLabel(step, micOk)}
        </button>
      </footer>
    </div>
  );
}

function StepLanguage({ product }: { product: string }) {
  return (
    <>
      <p className="lead">
        {product} escribe lo que usted dicta, ya corregido, en cualquier programa. Su voz se transcribe con OpenAI, el
        servicio que menos se equivocó en nuestras pruebas, y no se guarda en ninguna parte.
      </p>
      <Card title="Idioma y país">
        <Option
          type="radio"
          name="idioma"
          checked
          readOnly
          title="Español — Colombia"
          hint="Números con coma decimal (36,8 °C), fechas y términos de uso en Colombia."
        />
      </Card>
    </>
  );
}

const ENGINE_LINE: Record<string, [DotState, string]> = {
  permissionNeeded: ['error', 'Falta un permiso'],
  engineLoading: ['pending', 'Preparando…'],
  engineDownloading: ['pending', 'Preparando…'],
  engineFailed: ['error', 'No se pudo preparar el atajo'],
};

function StepEngine({ product, engine }: { product: string; engine: UiEvent }) {
  const line: [DotState, string] =
    engine.kind === 'engineReady' ? ['ok', 'Listo: ' + String(engine.name ?? '')] : ENGINE_LINE[engine.kind] ?? ['pending', 'Preparando…'];
  return (
    <>
      <p className="lead">
        Mientras sostiene el atajo, {product} graba. Al soltarlo, el audio viaja cifrado a OpenAI a través del servidor de{' '}
        {product}, se transcribe y el texto aparece en un momento donde está el cursor. Necesita internet.
      </p>
      <Card>
        <Status state={line[0]}>{line[1]}</Status>
        {engine.kind === 'engineFailed' && <Message tone="error" role="alert">{engineFailureText()}</Message>}
        {engine.kind === 'permissionNeeded' && <AccessibilityHelp />}
      </Card>
    </>
  );
}

export function SpecialtyChoice({
  value,
  onChange,
  hints,
  disabled,
}: {
  value: string | null;
  onChange: (v: 'medicina' | 'derecho') => void;
  hints: [string, string];
  disabled?: boolean;
}) {
  return (
    <fieldset disabled={disabled}>
      <legend className="sr-only">Especialidad</legend>
      <Option type="radio" name="specialty" value="medicina" checked={value === 'medicina'} onChange={() => onChange('medicina')} title="Medicina" hint={hints[0]} />
      <Option type="radio" name="specialty" value="derecho" checked={value === 'derecho'} onChange={() => onChange('derecho')} title="Derecho" hint={hints[1]} />
    </fieldset>
  );
}
