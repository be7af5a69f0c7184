import type { PageState } from "./page_state";

/**
 * Reads what the native side sent as a page state: the object itself or its
 * JSON text. Anything without a view naming its page is no page state.
 */
export function asPageState(value: unknown): PageState | null {
  let data = value;
  if (typeof data === "string") {
    try {
      data = JSON.parse(data) as unknown;
    } catch {
      return null;
    }
  }
  if (typeof data !== "object" || data === null) return null;
  const view = (data as { view?: unknown }).view;
  if (typeof view !== "object" || view === null) return null;
  if (typeof (view as { page?: unknown }).page !== "string") return null;
  return data as PageState;
}
