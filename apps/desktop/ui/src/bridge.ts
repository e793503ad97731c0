// The page's only way to the core: commands over POST /invoke and events over
// one Server-Sent Events stream per page, both scoped to this window's label.

export type Unlisten = () => void;
export type Handler = (payload: unknown) => void;

export function windowLabel(): string {
  const params = new URLSearchParams(globalThis.location?.search ?? '');
  return params.get('window') ?? 'main';
}

function errorText(body: unknown, status: number): string {
  if (body && typeof body === 'object' && typeof (body as { error?: unknown }).error === 'string') {
    return (body as { error: string }).error;
  }
  if (status === 413) return 'El contenido es demasiado grande para enviarlo a Quenlar.';
  return `No se pudo comunicar con Quenlar (${status}).`;
}

// Resolves with the command's result; rejects with the core's error string.
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}?window=${encodeURIComponent(windowLabel())}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  } catch {
    throw 'No se pudo comunicar con Quenlar.';
  }
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    throw errorText(null, response.status);
  }
  if (response.ok && body && typeof body === 'object' && 'ok' in body) {
    return (body as { ok: T }).ok;
  }
  throw errorText(body, response.status);
}

export function errorString(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// One stream per page, opened on first use; handlers are kept per event name.
class EventStream {
  private source: EventSource | null = null;
  private ready: Promise<void> | null = null;
  private handlers = new Map<string, Set<Handler>>();
  private attached = new Set<string>();
  private reopen = new Set<() => void>();
  private opened = false;

  private open(): Promise<void> {
    if (this.ready) return this.ready;
    const source = new EventSource(`/events?window=${encodeURIComponent(windowLabel())}`);
    this.source = source;
    this.ready = new Promise<void>((resolve) => {
      if (source.readyState === EventSource.OPEN) resolve();
      source.addEventListener('open', () => {
        // After a reconnection, events sent meanwhile are lost: ask again.
        if (this.opened) for (const f of Array.from(this.reopen)) f();
        this.opened = true;
        resolve();
      });
    });
    return this.ready;
  }

  private dispatch(name: string, data: string) {
    let payload: unknown;
    try {
      payload = JSON.parse(data);
    } catch {
      return;
    }
    for (const h of Array.from(this.handlers.get(name) ?? [])) h(payload);
  }

  onReopen(f: () => void): Unlisten {
    this.reopen.add(f);
    return () => {
      this.reopen.delete(f);
    };
  }

  async listen(name: string, handler: Handler): Promise<Unlisten> {
    const ready = this.open();
    let set = this.handlers.get(name);
    if (!set) {
      set = new Set();
      this.handlers.set(name, set);
    }
    set.add(handler);
    if (!this.attached.has(name) && this.source) {
      this.attached.add(name);
      this.source.addEventListener(name, (e) => this.dispatch(name, (e as MessageEvent).data));
    }
    await ready;
    return () => {
      this.handlers.get(name)?.delete(handler);
    };
  }
}

let stream: EventStream | null = null;

// Resolves once the stream is open, so that nothing sent after it is missed.
export function listen(name: string, handler: Handler): Promise<Unlisten> {
  stream ??= new EventStream();
  return stream.listen(name, handler);
}

// Calls `f` whenever the stream opens again after it was lost.
export function onReopen(f: () => void): Unlisten {
  stream ??= new EventStream();
  return stream.onReopen(f);
}

// Test seam: a fresh stream for the next listen.
export function resetEventStream() {
  stream = null;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// Native file choosers of the core; null when the user cancels.
export function openFileDialog(title: string, filters: DialogFilter[]): Promise<string | null> {
  return invoke<string | null>('open_file_dialog', { title, filters, name: null });
}

export function saveFileDialog(title: string, filters: DialogFilter[], name: string): Promise<string | null> {
  return invoke<string | null>('save_file_dialog', { title, filters, name });
}
