// A stand-in core behind the page bridge: fetch answers /invoke/<command> from
// a table of handlers, and a fake EventSource delivers emitted events.
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { resetEventStream } from '../src/bridge';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call { name: string; args: Record<string, unknown>; url: string; init: RequestInit }

class FakeEventSource {
  static instances: FakeEventSource[] = [];
  static OPEN = 1;
  readyState = 0;
  url: string;
  private listeners = new Map<string, Set<(e: Event) => void>>();
  constructor(url: string) {
    this.url = url;
    FakeEventSource.instances.push(this);
    setTimeout(() => {
      this.readyState = 1;
      this.fire('open', new Event('open'));
    }, 0);
  }
  addEventListener(name: string, fn: (e: Event) => void) {
    if (!this.listeners.has(name)) this.listeners.set(name, new Set());
    this.listeners.get(name)!.add(fn);
  }
  removeEventListener(name: string, fn: (e: Event) => void) {
    this.listeners.get(name)?.delete(fn);
  }
  close() {}
  // The connection was lost and came back.
  reconnect() {
    this.fire('open', new Event('open'));
  }
  fire(name: string, e: Event) {
    for (const fn of Array.from(this.listeners.get(name) ?? [])) fn(e);
  }
}

export class FakeCore {
  calls: Call[] = [];
  handlers: Record<string, Handler> = {};
  log: string[] = [];

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = handlers;
  }

  install() {
    resetEventStream();
    FakeEventSource.instances = [];
    vi.stubGlobal('EventSource', FakeEventSource);
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const m = /^\/invoke\/([^?]+)\?window=(.*)$/.exec(url);
      if (!m) return new Response('{}', { status: 404 });
      const name = decodeURIComponent(m[1]);
      const args = JSON.parse(String(init.body ?? '{}'));
      this.calls.push({ name, args, url, init });
      this.log.push('invoke:' + name);
      const h = this.handlers[name];
      if (!h) return json(400, { error: `unknown command ${name}` });
      try {
        const r = await h(args);
        return json(200, { ok: r === undefined ? null : r });
      } catch (e) {
        // As the bridge answers a command's own refusal: 200 with the error.
        return json(200, { error: String(e) });
      }
    });
    return this;
  }

  emit(name: string, payload: unknown) {
    for (const es of FakeEventSource.instances) es.fire(name, new MessageEvent(name, { data: JSON.stringify(payload) }));
  }

  streams() {
    return FakeEventSource.instances;
  }

  named(name: string) {
    return this.calls.filter((c) => c.name === name);
  }
}

function json(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

// A fresh stand-in core for every test of the calling file, in the main window.
export function withFakeCore(): { readonly core: FakeCore } {
  const holder = { core: new FakeCore() };
  beforeEach(() => {
    window.history.replaceState(null, '', '/?window=main');
    holder.core = new FakeCore().install();
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });
  return holder;
}
