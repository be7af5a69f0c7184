import { listen } from "./bridge";
import { installDragRegion } from "./drag_region";
import { trackInputModality } from "./input_modality";
import { watchNoticeHeight } from "./notice_height";
import { pageController } from "./page_controller";
import type { PageState } from "./page_state";
import { asPageState } from "./page_state_input";
import { loadPageState, shellApi } from "./shell_api";
import { ShellPage } from "./shell_page";
import { LIGHT_QUERY, storeTheme, systemPrefersLight } from "./theme";

export const PAGE_STATE_EVENT = "shell://page-state";

class NotAPageState extends Error {}

/**
 * Starts the document: Escape, the system's appearance, fragment changes, the
 * page-state event, the title-bar strip, keyboard or pointer use, and the first pull. A window's page
 * lives until the window closes; the returned function only serves tests.
 */
export function startPage(): () => void {
  const root = document.getElementById("root");
  if (root === null) return () => undefined;
  const removers: Array<() => void> = [];
  const on = <T extends EventTarget>(target: T, type: string, handler: (event: Event) => void): void => {
    target.addEventListener(type, handler);
    removers.push(() => target.removeEventListener(type, handler));
  };

  let retry: () => void = () => undefined;
  const page = new ShellPage({
    root,
    api: shellApi,
    prefersLight: systemPrefersLight,
    storeTheme,
    watchNoticeHeight,
    now: () => Date.now(),
    retry: () => retry(),
  });
  const controller = pageController<PageState>({
    load: async () => {
      const state = asPageState(await loadPageState());
      if (state === null) throw new NotAPageState();
      return state;
    },
    show: (state) => page.showPageState(state),
    waiting: () => page.showWaiting(),
    failed: (again) => page.showFailure(again),
  });
  retry = () => void controller.refresh();

  on(document, "keydown", (event) => page.handleKey(event as KeyboardEvent));
  if (typeof window.matchMedia === "function") {
    on(window.matchMedia(LIGHT_QUERY), "change", () => page.handleAppearanceChange());
  }
  on(window, "hashchange", () => void controller.refresh());
  let live = true;
  removers.push(() => {
    live = false;
  });
  listen(PAGE_STATE_EVENT, (payload) => {
    const state = asPageState(payload);
    if (live && state !== null) controller.receive(state);
  });
  removers.push(installDragRegion(document));
  removers.push(trackInputModality(document));
  void controller.refresh();
  return () => {
    for (const remove of removers) remove();
  };
}
