import { listen } from "./bridge";
import { type FirstPull, PAGE_STATE_EVENT } from "./first_pull";
import { installDragRegion } from "./drag_region";
import { trackInputModality } from "./input_modality";
import { watchNoticeHeight } from "./notice_height";
import { pageController } from "./page_controller";
import type { PageState } from "./page_state";
import { asPageState } from "./page_state_input";
import { loadPageState, shellApi } from "./shell_api";
import { ShellPage } from "./shell_page";
import { LIGHT_QUERY, storeTheme, systemPrefersLight } from "./theme";

export { PAGE_STATE_EVENT };

class NotAPageState extends Error {}

/**
 * Starts the document: Escape, the system's appearance, fragment changes, the
 * page-state event, the title-bar strip, keyboard or pointer use, and the first pull (taken from
 * `first` when the document sent it already). A window's page lives until the window closes; the
 * returned function only serves tests.
 */
export function startPage(first?: FirstPull): () => void {
  const root = document.getElementById("root");
  if (root === null) return () => undefined;
  const removers: Array<() => void> = [];
  const on = <T extends EventTarget>(target: T, type: string, handler: (event: Event) => void): void => {
    target.addEventListener(type, handler);
    removers.push(() => target.removeEventListener(type, handler));
  };

  let retry: () => void = () => undefined;
  let firstState = first?.state;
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
      const pending = firstState ?? loadPageState();
      firstState = undefined;
      const state = asPageState(await pending);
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
  const onPush = (payload: unknown): void => {
    const state = asPageState(payload);
    if (live && state !== null) controller.receive(state);
  };
  if (first === undefined) listen(PAGE_STATE_EVENT, onPush);
  removers.push(installDragRegion(document));
  removers.push(trackInputModality(document));
  void controller.refresh();
  // Pushes that came while the views loaded are newer than the first pull's answer.
  first?.take(onPush);
  return () => {
    for (const remove of removers) remove();
  };
}
