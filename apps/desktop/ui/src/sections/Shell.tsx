import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { AccessibilityHelp, Card, SettingsButton, DictationTest, HotkeyKeys, LevelBar, Mark, Message, Status, engineFailureText, type DotState } from '../components';
import { sizeText } from '../format';
import { followDictation, followEngine, followSpelling, followUpdate, useAlive } from '../hooks';
import type { LtState } from '../state';
import { Onboarding } from './Onboarding';
import { Grabaciones } from './Grabaciones';
import { Diccionario } from './Diccionario';
import { Plantillas } from './Plantillas';
import { Ajustes, Comandos, Constancia, Privacidad, Voz } from './Others';

export interface AppInfo { name: string; version: string }

export const SECTIONS: { id: string; label: string }[] = [
  { id: 'inicio', label: 'Inicio' },
  { id: 'grabaciones', label: 'Grabaciones' },
  { id: 'diccionario', label: 'Diccionario' },
  { id: 'plantillas', label: 'Plantillas' },
  { id: 'comandos', label: 'Comandos de voz' },
  { id: 'constancia', label: 'Constancia de IA' },
  { id: 'ajustes', label: 'Ajustes' },
  { id: 'voz', label: 'Done su voz' },
  { id: 'privacidad', label: 'Privacidad' },
];

export function MainFace() {
  const [info, setInfo] = useState<AppInfo>({ name: '', version: '' });
  const [onboarded, setOnboarded] = useState<boolean | null>(null);
  const [voiceDonation, setVoiceDonation] = useState(false);
  const alive = useAlive();
  useEffect(() => {
    invoke<AppInfo>('app_info')
      .then((r) => {
        if (alive.current && r) setInfo({ name: String(r.name ?? ''), version: String(r.version ?? '') });
      })
      .catch(() => {});
    invoke<Record<string, unknown>>('get_settings')
      .then((s) => {
        if (!alive.current) return;
        setVoiceDonation(s?.voiceDonation === true);
        setOnboarded(s?.onboarded === true);
      })
      .catch(() => {
        if (alive.current) setOnboarded(true);
      });
  }, [alive]);
  if (onboarded === null) return null;
  if (!onboarded) return <Onboarding product={info.name} onDone={() => setOnboarded(true)} />;
  return <ShellView info={info} voiceDonation={voiceDonation} />;
}

export function ShellView({ info, voiceDonation }: { info: AppInfo; voiceDonation: boolean }) {
  const [section, setSection] = useState('inicio');
  const listed = SECTIONS.filter((s) => s.id !== 'voz' || voiceDonation);
  return (
    <div className="shell">
      <aside className="sidebar">
        <div className="brand">
          <Mark name={info.name} />
          <span>{info.name}</span>
        </div>
        <nav className="nav" aria-label="Secciones">
          {listed.map((s) => (
            <button
              key={s.id}
              type="button"
              aria-current={section === s.id ? 'page' : undefined}
              onClick={() => setSection(s.id)}
            >
              {s.label}
            </button>
          ))}
        </nav>
        <p className="version">Versión {info.version}</p>
      </aside>
      <main className="main" key={section} tabIndex={0} aria-label={listed.find((s) => s.id === section)?.label}>
        <Section id={section} info={info} />
      </main>
    </div>
  );
}

function Section({ id, info }: { id: string; info: AppInfo }) {
  switch (id) {
    case 'grabaciones':
      return <Grabaciones />;
    case 'diccionario':
      return <Diccionario />;
    case 'plantillas':
      return <Plantillas />;
    case 'comandos':
      return <Comandos />;
    case 'constancia':
      return <Constancia product={info.name} version={info.version} />;
    case 'ajustes':
      return <Ajustes />;
    case 'voz':
      return <Voz />;
    case 'privacidad':
      return <Privacidad product={info.name} />;
    default:
      return <Inicio />;
  }
}

const SPELLING_LINE: Record<LtState, [DotState, string]> = {
  off: ['pending', 'Tildes por contexto: apagado'],
  downloading: ['pending', 'Tildes por contexto: descargando…'],
  starting: ['pending', 'Tildes por contexto: iniciando…'],
  ready: ['ok', 'Tildes por contexto activas'],
  unavailable: ['error', 'Tildes por contexto: no disponible'],
};

export function Inicio() {
  const dictation = followDictation();
  const engine = followEngine();
  const [update, install] = followUpdate();
  const spelling = followSpelling();
  const [testShown, setTestShown] = useState(false);

  const mic: [DotState, string] =
    dictation.microphone === 'ok'
      ? ['ok', dictation.microphoneDetail || 'Listo']
      : dictation.microphone === 'failed'
        ? ['error', 'No se pudo abrir']
        : ['pending', 'Se verifica al dictar'];
  const eng: [DotState, string] =
    engine.kind === 'engineReady'
      ? ['ok', 'Listo: ' + String(engine.name ?? '')]
      : engine.kind === 'engineFailed'
        ? ['error', 'No disponible']
        : engine.kind === 'permissionNeeded'
          ? ['error', 'Falta un permiso']
          : ['pending', 'Preparando…'];
  const lt = SPELLING_LINE[spelling];

  return (
    <>
      <h1>Inicio</h1>
      <p className="lead">Haga clic donde quiere escribir y mantenga presionado el atajo mientras habla.</p>
      <div className="grid3">
        <Card title="Micrófono">
          <Status state={mic[0]}>{mic[1]}</Status>
          {dictation.microphone === 'failed' && (
            <SettingsButton command="open_microphone_settings">Abrir la configuración del micrófono</SettingsButton>
          )}
        </Card>
        <Card title="Motor de voz">
          <Status state={eng[0]}>{eng[1]}</Status>
          {engine.kind === 'engineFailed' && <p className="lead">{engineFailureText()}</p>}
          {engine.kind === 'permissionNeeded' && <AccessibilityHelp />}
          <p className="hint">Transcribe al soltar las teclas. Necesita internet.</p>
        </Card>
        <Card title="Ortografía">
          <Status state="ok">Diccionario es-CO activo</Status>
          <Status state={lt[0]}>{lt[1]}</Status>
        </Card>
      </div>
      {update.kind !== 'upToDate' && (
        <Card title="Actualización" role="status">
          {update.kind === 'available' && (
            <div className="row spread">
              <p className="lead">Hay una versión nueva de Quenlar: {update.version}.</p>
              <button type="button" className="btn btn-primary" onClick={install}>
                Actualizar ahora
              </button>
            </div>
          )}
          {update.kind === 'downloading' && (
            <>
              <p className="lead">Descargando la actualización: {sizeText(update.done, update.total)}</p>
              <LevelBar percent={update.total ? (update.done / update.total) * 100 : 0} label="Descarga de la actualización" />
            </>
          )}
          {update.kind === 'installing' && <p className="lead">Instalando: Quenlar se cerrará y se abrirá solo.</p>}
          {update.kind === 'unavailable' && <p className="lead">{update.reason}</p>}
          {update.kind === 'failed' && (
            <div className="row spread">
              <Message tone="error" role="alert">{update.reason}</Message>
              <button type="button" className="btn" onClick={install}>
                Intentar de nuevo
              </button>
            </div>
          )}
        </Card>
      )}
      {dictation.paused && (
        <Card title="Atajo en pausa" role="status">
          <p className="lead">Reactívelo desde el icono de Quenlar en la bandeja del sistema (en la barra superior o inferior de la pantalla).</p>
        </Card>
      )}
      {dictation.notice !== '' && (
        <Card title="Aviso" role="alert">
          <p className="lead">{dictation.notice}</p>
        </Card>
      )}
      <Card title="Atajo de dictado">
        <div className="row spread">
          <HotkeyKeys />
          {!testShown && (
            <button type="button" className="btn" onClick={() => setTestShown(true)}>
              Probar dictado
            </button>
          )}
        </div>
      </Card>
      {testShown && <DictationTest />}
    </>
  );
}
