import type { PageState } from "./page_state";

/**
 * What a view looks like, coarsely: two renders of the same shape keep the
 * focus where it was, a new shape moves it to the view's main control.
 */
export function viewShape(state: PageState): string {
  const view = state.view;
  switch (view.page) {
    case "open-folder":
      return `${view.page}:${view.state}`;
    case "signing-in":
    case "starting":
      return `${view.page}:${view.error !== undefined ? "error" : "ok"}`;
    case "update-required":
      return `${view.page}:${view.variant}:${view.working ? "working" : view.error !== undefined ? "error" : "idle"}`;
    case "repair":
      return `${view.page}:${view.canReinstall ? "true" : "false"}`;
    case "connection-lost":
      return `${view.page}:${view.working ? "working" : "idle"}`;
    case "agents":
      return `${view.page}:${(view.spaces ?? []).length === 0 ? "none" : "listed"}`;
    default:
      return view.page;
  }
}
