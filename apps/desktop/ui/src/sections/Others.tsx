import { useEffect, useMemo, useRef, useState } from 'react';
import { errorString, invoke, listen } from '../bridge';
import { Card, HotkeyKeys, Kbd, Message, Option } from '../components';
import { longDate } from '../format';
import { followEngine, followSpelling, useAlive } from '../hooks';
import { isKinded, type LtState } from '../state';
import { SpecialtyChoice } from './Onboarding';
import { DEFAULT_ENGINE, groupRows, latestOnly, rearmArgs, reduceWriteState, statementText, type WriteState } from './statement';

interface CommandHelp { group: string; say: string; writes: string }

export function Comandos() {
  const [rows, setRows] = useState<CommandHelp[]>([]);
  const alive = useAlive();
  useEffect(() => {
    invoke<unknown>('voice_commands')
      .then((r) => {
        if (!alive.current || !Array.isArray(r)) return;
        setRows(r.filter((x): x is CommandHelp => !!x && typeof x === 'object' && typeof x.group === 'string' && typeof x.say === 'string' && typeof x.writes === 'string'));
      })
      .catch(() => {});
  }, [alive]);
  return (
    <>
      <h1>Comandos de voz</h1>
      <p className="lead">
        Diga estas palabras mientras dicta: no se escriben, se convierten en lo que indican. Los números, unidades y fechas
        se escriben solos en formato colombiano.
      </p>
      {groupRows(rows).map(([group, list]) => (
        <Card key={group} title={group}>
          <table className="table">
            <thead>
              <tr>
                <th>Diga</th>
                <th>Se escribe</th>
              </tr>
            </thead>
            <tbody>
              {list.map((r, i) => (
                <tr key={i}>
                  <td>«{r.say}»</td>
                  <td className="command-result">{r.writes}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </Card>
      ))}
      <Card title="Al terminar">
        <p className="hint">
          Suelte <HotkeyKeys /> para terminar de dictar. Con la especialidad Medicina, los medicamentos, enfermedades,
          partes del cuerpo, exámenes y procedimientos quedan marcados para revisarlos; oprima <Kbd>Esc</Kbd> para quitar
          las marcas.
        </p>
      </Card>
    </>
  );
}

export function Constancia({ product, version }: { product: string; version: string }) {
  const engine = followEngine();
  const spelling = followSpelling();
  const engineName = engine.kind === 'engineReady' && typeof engine.name === 'string' ? engine.name : DEFAULT_ENGINE;
  const generated = useMemo(
    () => statementText(product, version, engineName, spelling === 'ready', new Date()),
    [product, version, engineName, spelling],
  );
  const [edited, setEdited] = useState(false);
  const [typed, setTyped] = useState('');
  const [writeState, setWriteState] = useState<WriteState>('idle');
  const text = edited ? typed : generated;
  // The text the page last armed; an edit while armed arms the edit instead.
  const armedText = useRef<string | null>(null);
  const arm = useMemo(() => latestOnly((args: { text: string | null }) => invoke('arm_text', args)), []);

  useEffect(() => {
    if (writeState !== 'armed' || armedText.current === null || text === armedText.current) return;
    const args = rearmArgs(text);
    armedText.current = args.text;
    arm(args);
  }, [text, writeState, arm]);

  useEffect(() => {
    let gone = false;
    let off: (() => void) | null = null;
    listen('dictation', (p) => {
      if (isKinded(p)) setWriteState((s) => reduceWriteState(s, p));
    })
      .then((u) => (gone ? u() : (off = u)))
      .catch(() => {});
    return () => {
      gone = true;
      off?.();
      // A statement armed and not typed yet is dropped with the section.
      arm({ text: null });
    };
  }, []);

  return (
    <>
      <h1>Constancia de uso de IA</h1>
      <p className="lead">
        Para documentos judiciales: deja constancia de la herramienta usada, el modelo, el proveedor y la fecha, y de cómo
        se procesó el audio. Puede ajustar el texto antes de escribirlo.
      </p>
      <Card title="Texto">
        <textarea
          className="field"
          rows={14}
          aria-label="Texto de la constancia"
          value={text}
          onChange={(e) => {
            setTyped(e.target.value);
            setEdited(true);
          }}
        />
        <div className="row spread">
          <button type="button" className="btn btn-quiet" disabled={!edited} onClick={() => setEdited(false)}>
            Restaurar texto original
          </button>
          {writeState === 'armed' ? (
            <button
              type="button"
              className="btn"
              onClick={() => {
                armedText.current = null;
                arm({ text: null });
              }}
            >
              Cancelar
            </button>
          ) : (
            <button
              type="button"
              className="btn btn-primary"
              disabled={text.trim() === ''}
              onClick={() => {
                armedText.current = text;
                arm({ text });
              }}
            >
              Escribir en el documento
            </button>
          )}
        </div>
        {writeState === 'armed' && (
          <Message>
            Haga clic en su documento, donde quiere la constancia, y oprima <HotkeyKeys />. No hace falta hablar.
          </Message>
        )}
        {writeState === 'written' && <Message tone="ok">La constancia se escribió en su documento.</Message>}
        {writeState === 'focusOnApp' && (
          <Message tone="error">
            No se escribió: el cursor estaba en esta ventana. Oprima de nuevo «Escribir en el documento», haga clic en su
            documento y luego oprima las teclas.
          </Message>
        )}
        {writeState === 'failed' && (
          <Message tone="error">No se pudo escribir en ese programa. Pruebe de nuevo o copie el texto manualmente.</Message>
        )}
      </Card>
    </>
  );
}

const SPELLING_HINT: Record<LtState, string> = {
  off: 'Apagado.',
  downloading: 'Descargando por primera vez (unos 150 MB); se activa sola al terminar.',
  starting: 'Iniciando (puede tardar hasta 30 segundos)…',
  ready: 'Activo.',
  unavailable: 'No disponible en este equipo: el dictado sigue funcionando con el diccionario.',
};

export function Ajustes() {
  const spelling = followSpelling();
  const [advanced, setAdvanced] = useState<boolean | null>(null);
  const [specialty, setSpecialty] = useState<'medicina' | 'derecho' | null>(null);
  const alive = useAlive();
  useEffect(() => {
    invoke<Record<string, unknown>>('get_settings')
      .then((s) => {
        if (!alive.current) return;
        setAdvanced(s?.advancedSpelling !== false);
        setSpecialty(s?.specialty === 'derecho' ? 'derecho' : 'medicina');
      })
      .catch(() => {
        if (!alive.current) return;
        setAdvanced(true);
        setSpecialty('medicina');
      });
  }, [alive]);
  return (
    <>
      <h1>Ajustes</h1>
      <Card title="Atajo de dictado">
        <HotkeyKeys />
        <p className="hint">
          Mantenga presionadas las teclas mientras habla. Al soltarlas, el micrófono oye 0,4 segundos más para no cortar la
          última palabra y se apaga; el audio se transcribe y el texto se escribe donde está el cursor. Necesita internet.
        </p>
      </Card>
      <Card title="Ortografía">
        <Option
          type="checkbox"
          checked={advanced === true}
          disabled={advanced === null}
          onChange={(on) => {
            setAdvanced(on);
            invoke('set_advanced_spelling', { on }).catch(() => {});
          }}
          title="Tildes por contexto"
          hint="Distingue palabras como «esta» y «está», «mas» y «más» o «aun» y «aún», según la frase. Solo cambia tildes y mayúsculas, nunca palabras. Funciona en este equipo, sin internet, y usa unos 400 MB de memoria."
        />
        <p className="hint">{SPELLING_HINT[spelling]}</p>
      </Card>
      <Card title="Especialidad">
        <SpecialtyChoice
          value={specialty}
          disabled={specialty === null}
          onChange={(v) => {
            setSpecialty(v);
            invoke('set_specialty', { specialty: v }).catch(() => {});
          }}
          hints={[
            'Vocabulario médico primero y revisión de términos clínicos al terminar.',
            'Vocabulario jurídico primero; sin marcas de términos clínicos.',
          ]}
        />
      </Card>
      <Card title="Revisión de términos clínicos">
        <p className="hint">
          Al terminar, los medicamentos (verde), las enfermedades (rojo claro), las partes del cuerpo (amarillo), los
          exámenes (azul) y los procedimientos (morado) quedan marcados para que los revise. Si un medicamento, examen o
          procedimiento se parece a otro, se le avisa. Oprima <Kbd>Esc</Kbd> para quitar las marcas.
        </p>
      </Card>
    </>
  );
}

interface VoiceStatus { aceptado?: boolean; desde?: number | null; dictados?: number; borrado_pendiente?: boolean }

export function Voz() {
  const [status, setStatus] = useState<VoiceStatus | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const alive = useAlive();
  const run = (command: 'voice_status' | 'voice_withdraw') => {
    setBusy(true);
    setError('');
    invoke<VoiceStatus>(command)
      .then((r) => {
        if (!alive.current) return;
        setStatus(r && typeof r === 'object' ? r : null);
        setConfirming(false);
      })
      .catch((e) => { if (alive.current) setError(errorString(e)); })
      .finally(() => { if (alive.current) setBusy(false); });
  };
  useEffect(() => run('voice_status'), []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <>
      <h1>Done su voz</h1>
      <p className="lead">Quenlar ya no recibe donaciones de voz. Aquí puede retirar la autorización que dio y borrar lo que envió.</p>
      {error !== '' && <Message tone="error" role="alert">{error}</Message>}
      {status?.borrado_pendiente === true && (
        <Message role="status">
          Retiró la autorización: Quenlar ya no envía sus dictados. Falta confirmar con el servidor el borrado de lo que ya
          envió; se hará solo en cuanto haya internet.
        </Message>
      )}
      {status?.aceptado === true && (
        <>
          <Card title="Está donando su voz">
            <p className="lead">
              Desde el {typeof status.desde === 'number' ? longDate(new Date(status.desde * 1000)) : '—'}. Dictados
              recibidos (de los últimos 6 meses): {typeof status.dictados === 'number' ? status.dictados : 0}.
            </p>
            <p className="hint">
              Cada dictado se limpia en este computador y se envía cuando usted deja de dictar. Si no hay internet en ese
              momento, ese dictado no se envía. Nada se guarda en el disco.
            </p>
          </Card>
          <Card title="Retirar la autorización">
            <p className="hint">Quenlar deja de enviar sus dictados y se borra de inmediato todo lo que haya enviado.</p>
            <div className="row">
              {!confirming ? (
                <button type="button" className="btn btn-danger" disabled={busy} onClick={() => setConfirming(true)}>
                  Retirar la autorización
                </button>
              ) : (
                <>
                  <button type="button" className="btn btn-danger" disabled={busy} onClick={() => run('voice_withdraw')}>
                    Sí, retirar y borrar todo
                  </button>
                  <button type="button" className="btn" disabled={busy} onClick={() => setConfirming(false)}>
                    No, seguir donando
                  </button>
                </>
              )}
            </div>
          </Card>
        </>
      )}
    </>
  );
}

export function Privacidad({ product }: { product: string }) {
  const [voiceDonation, setVoiceDonation] = useState(false);
  const alive = useAlive();
  useEffect(() => {
    invoke<Record<string, unknown>>('get_settings')
      .then((s) => { if (alive.current) setVoiceDonation(s?.voiceDonation === true); })
      .catch(() => {});
  }, [alive]);
  return (
    <>
      <h1>Privacidad</h1>
      <span className="seal">Transcripción con OpenAI · nada se guarda</span>
      <p className="lead">
        {product} graba su voz solo mientras usted sostiene el atajo. Al soltarlo, el audio viaja cifrado al servidor de{' '}
        {product} y de ahí a OpenAI, que lo transcribe y devuelve el texto. {product} no guarda el audio ni el texto, y según
        la política de datos que OpenAI publica para su servicio de transcripción, OpenAI tampoco. La corrección, la revisión
        de términos clínicos y el resumen de grabaciones se hacen dentro de este equipo.
      </p>
      {voiceDonation && (
        <Message>
          Usted aceptó donar su voz: esa autorización ya no se usa ({product} dejó de entrenar un motor propio). Puede
          retirarla en «Done su voz».
        </Message>
      )}
      <Card title="Lo que nunca se guarda">
        <ul>
          <li>Su voz: el audio vive solo en la memoria; al transcribirse se borra. Nunca se guarda en el disco de este equipo ni en un servidor.</li>
          <li>Lo que dicta: el texto se escribe en su programa y {product} no conserva copia ni historial.</li>
          <li>En OpenAI: su servicio de transcripción no conserva el audio ni el texto (no los retiene para vigilancia de abuso, según su política de datos).</li>
          <li>El portapapeles: la aplicación nunca lo usa, así que no queda nada copiado.</li>
          <li>Los registros técnicos: solo anotan eventos y tiempos, jamás palabras ni audio.</li>
          <li>
            Las grabaciones que transcribe: se leen desde su archivo, por partes y solo en memoria; solo se envía la voz, no
            las pausas largas. La transcripción y el resumen quedan solo en memoria hasta que usted los escribe en su
            documento o los guarda donde elija, y se borran al cerrar la sesión.
          </li>
        </ul>
      </Card>
      <Card title="Lo que sí se guarda en este equipo">
        <p className="hint">Si varios médicos usan este computador, cada cuenta guarda los suyos por separado y nadie ve los de otro.</p>
        <ul>
          <li>Sus preferencias (especialidad y ajustes).</li>
          <li>
            Su diccionario personal: solo las palabras que usted agregó o corrigió. Sus palabras viajan con cada dictado como
            vocabulario, para que se escriban como usted las escribe. Puede exportarlo o borrarlo.
          </li>
          <li>Sus plantillas: el nombre y el texto de cada una.</li>
        </ul>
      </Card>
      <Card title="Conexión a internet">
        <ul>
          <li>Dictar y transcribir grabaciones necesitan internet. Sin conexión, la aplicación lo avisa y no transcribe.</li>
          <li>
            Se envía: el audio de cada dictado al soltar el atajo y la voz de las grabaciones que transcribe; y las palabras
            de su diccionario personal.
          </li>
          <li>
            Se descargan una vez: las tildes por contexto (LanguageTool, unos 150 MB) y los modelos para reconocer quién
            habla en las grabaciones. El modelo del resumen de grabaciones (unos 2,7 GB) se descarga la primera vez que pide
            un resumen; los tres funcionan dentro de este equipo.
          </li>
        </ul>
      </Card>
      <Card title="Su responsabilidad como profesional">
        <p className="hint">
          Revise siempre el texto antes de guardarlo o firmarlo, también las transcripciones y los resúmenes de grabaciones.
          Las marcas de color sobre medicamentos, enfermedades, partes del cuerpo, exámenes y procedimientos le ayudan a
          hacerlo, pero no reemplazan su revisión.
        </p>
      </Card>
      <Card title="Fuentes de las listas médicas">
        <ul>
          <li>
            Medicamentos y nombres comerciales: Código Único de Medicamentos vigentes, INVIMA (datos.gov.co). Los datos se
            publican con la licencia CC BY-SA 4.0.
          </li>
          <li>
            Procedimientos y exámenes: Clasificación Única de Procedimientos en Salud (CUPS) del Plan de Beneficios,
            Ministerio de Salud y Protección Social (datos.gov.co). Los datos se publican con la licencia CC BY-SA 4.0.
          </li>
          <li>Enfermedades: tabla de referencia CIE-10 de SISPRO, Ministerio de Salud y Protección Social.</li>
          <li>Partes del cuerpo: Wikidata (dominio público, CC0).</li>
          <li>Ortografía: diccionario es_CO de RLA-ES (MPL 1.1).</li>
        </ul>
        <p className="hint">Las listas se adaptaron a nombres cortos, como se dictan. Solo sirven para señalar términos que usted debe revisar.</p>
      </Card>
    </>
  );
}
