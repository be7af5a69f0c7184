import { listen } from "./bridge";
import { loadPageState } from "./shell_api";

export const PAGE_STATE_EVENT = "shell://page-state";

/**
 * The page's subscription to pushed page states and its first pull, sent
 * before the views are loaded. Pushes that come before the page takes them
 * wait here, in order.
 */
export interface FirstPull {
  readonly state: Promise<unknown>;
  take(handler: (payload: unknown) => void): void;
}

export function openFirstPull(): FirstPull {
  const early: unknown[] = [];
  let deliver: ((payload: unknown) => void) | null = null;
  listen(PAGE_STATE_EVENT, (payload) => {
    if (deliver === null) early.push(payload);
    else deliver(payload);
  });
  const state = loadPageState();
  // Its failure is the page's to show once the page takes the answer.
  state.catch(() => undefined);
  return {
    state,
    take(handler) {
      deliver = handler;
      for (const payload of early.splice(0)) handler(payload);
    },
  };
}
