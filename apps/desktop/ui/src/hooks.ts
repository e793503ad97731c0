import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen, onReopen, type Unlisten } from './bridge';
import {
  initialDictation,
  initialMicTest,
  isEngineEvent,
  isKinded,
  isLtState,
  reduceDictation,
  reduceMicTest,
  type DictationState,
  type LtState,
  type MicTestState,
  type Progress,
  type UiEvent,
  type UpdateState,
} from './state';

// Subscribes first and only then asks the core, so that no change between the
// two is lost. The subscription ends with the screen, even when it is still
// being set up at that moment.
export function useSubscription(
  events: { name: string; handler: (payload: unknown) => void }[],
  query: (() => void) | null,
  deps: unknown[],
) {
  useEffect(() => {
    let gone = false;
    const unlisteners: Unlisten[] = [];
    Promise.all(events.map((e) => listen(e.name, (p) => { if (!gone) e.handler(p); })))
      .then((list) => {
        if (gone) {
          list.forEach((u) => u());
          return;
        }
        unlisteners.push(...list);
        if (query) {
          unlisteners.push(onReopen(query));
          query();
        }
      })
      .catch(() => {});
    return () => {
      gone = true;
      unlisteners.forEach((u) => u());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

// Guards setState after unmount for replies that arrive late.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export function followDictation(): DictationState {
  const [state, setState] = useState<DictationState>(initialDictation);
  const alive = useAlive();
  useSubscription(
    [{ name: 'dictation', handler: (p) => { if (isKinded(p)) setState((s) => reduceDictation(s, p)); } }],
    () => {
      invoke<boolean>('dictation_paused')
        .then((paused) => { if (alive.current) setState((s) => ({ ...s, paused: paused === true })); })
        .catch(() => {});
    },
    [],
  );
  return state;
}

export interface EngineFollow {
  engine: UiEvent;
  // The status query failed and no engine event has come since.
  unknown: boolean;
}

export function followEngineDetail(): EngineFollow {
  const [state, setState] = useState<EngineFollow>({ engine: { kind: 'engineLoading' }, unknown: false });
  const alive = useAlive();
  useSubscription(
    [{ name: 'dictation', handler: (p) => { if (isEngineEvent(p)) setState({ engine: p, unknown: false }); } }],
    () => {
      invoke<unknown>('engine_status')
        .then((r) => { if (alive.current && isEngineEvent(r)) setState({ engine: r, unknown: false }); })
        .catch(() => { if (alive.current) setState((s) => ({ ...s, unknown: true })); });
    },
    [],
  );
  return state;
}

export function followEngine(): UiEvent {
  return followEngineDetail().engine;
}

export function followSpelling(): LtState {
  const [state, setState] = useState<LtState>('off');
  const alive = useAlive();
  useSubscription(
    [{ name: 'spelling', handler: (p) => { if (isLtState(p)) setState(p); } }],
    () => {
      invoke<unknown>('spelling_state')
        .then((r) => { if (alive.current && isLtState(r)) setState(r); })
        .catch(() => {});
    },
    [],
  );
  return state;
}

export function followUpdate(): [UpdateState, () => void] {
  const [state, setState] = useState<UpdateState>({ kind: 'upToDate' });
  const alive = useAlive();
  useSubscription(
    [{ name: 'update', handler: (p) => { if (isKinded(p)) setState(p as UpdateState); } }],
    () => {
      invoke<unknown>('update_state')
        .then((r) => { if (alive.current && isKinded(r)) setState(r as UpdateState); })
        .catch(() => {});
    },
    [],
  );
  // A failure arrives as an "update" event of kind "failed".
  const install = useCallback(() => {
    invoke('install_update').catch(() => {});
  }, []);
  return [state, install];
}

export function reduceComponent(name: string, s: Progress, payload: unknown): Progress {
  if (!Array.isArray(payload) || payload.length !== 2 || payload[0] !== name) return s;
  return isKinded(payload[1]) ? (payload[1] as Progress) : s;
}

export function followComponent(name: string): Progress {
  const [state, setState] = useState<Progress>({ kind: 'waiting' });
  const alive = useAlive();
  useEffect(() => setState({ kind: 'waiting' }), [name]);
  useSubscription(
    [{ name: 'componentes', handler: (p) => setState((s) => reduceComponent(name, s, p)) }],
    () => {
      invoke<Record<string, unknown>>('components_progress')
        .then((r) => {
          if (!alive.current || !r || typeof r !== 'object') return;
          const entry = r[name];
          if (isKinded(entry)) setState(entry as Progress);
        })
        .catch(() => {});
    },
    [name],
  );
  return state;
}

export function followMicTest(): [MicTestState, () => void] {
  const [state, setState] = useState<MicTestState>(initialMicTest);
  const alive = useAlive();
  useSubscription(
    [{ name: 'mic-test', handler: (p) => { if (isKinded(p)) setState((s) => reduceMicTest(s, p)); } }],
    null,
    [],
  );
  const start = useCallback(() => {
    setState({ ...initialMicTest, running: true });
    invoke('test_microphone').catch((e) => {
      if (alive.current) setState((s) => ({ ...s, running: false, failed: typeof e === 'string' ? e : String(e) }));
    });
  }, [alive]);
  return [state, start];
}
