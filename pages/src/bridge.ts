// The one door to the native side. The desktop app defines
// `window.__TESSELLON_IPC__` in documents of its own origin only; nothing
// else in the page touches it, so tests can put a stand-in in its place.

export type Unlisten = () => void;

export interface TessellonIpc {
  /** Runs a named command with a JSON object of arguments. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to an event sent to this window; gives the way to stop. */
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
}

declare global {
  interface Window {
    __TESSELLON_IPC__?: TessellonIpc;
  }
}

export class BridgeMissingError extends Error {
  constructor() {
    // No message: a caller that shows errors falls back to its generic text.
    super("");
    this.name = "BridgeMissingError";
  }
}

function bridge(): TessellonIpc | undefined {
  return (globalThis as { __TESSELLON_IPC__?: TessellonIpc }).__TESSELLON_IPC__;
}

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const ipc = bridge();
  if (ipc === undefined) return Promise.reject(new BridgeMissingError());
  try {
    return Promise.resolve(ipc.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes without waiting; a failed subscription leaves the page on pulls. */
export function listen(event: string, handler: (payload: unknown) => void): void {
  const ipc = bridge();
  if (ipc === undefined) return;
  try {
    void Promise.resolve(ipc.listen(event, handler)).catch(() => undefined);
  } catch {
    // Pulls still work without the event.
  }
}
