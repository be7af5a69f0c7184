import type { PageState } from "../page_state";
import type { ShellApi } from "../shell_api";

/** What a view is built from besides its own page state. */
export interface RenderContext {
  api: ShellApi;
  /** The state shown before this one in the same document, if any. */
  previous: PageState | null;
  /** Pulls the page state again (the failure card's retry). */
  retry: () => void;
  /** The time of the render, in milliseconds since the epoch. */
  now: number;
}
