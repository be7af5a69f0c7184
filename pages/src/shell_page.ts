import { focusPrimary } from "./blocks";
import type { PageState, ThemeName } from "./page_state";
import type { ShellApi } from "./shell_api";
import { resolveTheme } from "./theme";
import { viewShape } from "./view_shape";
import { agentsFocusFallback } from "./views/agents";
import { failureCard, waitingCard } from "./views/cards";
import { renderView } from "./views/render_view";

export interface ShellPageParts {
  /** The element every view replaces the content of (`#root`). */
  root: HTMLElement;
  api: ShellApi;
  prefersLight: () => boolean;
  storeTheme: (theme: ThemeName) => void;
  watchNoticeHeight: (view: HTMLElement, report: (height: number) => Promise<unknown>) => () => void;
  now: () => number;
  /** Pulls the state again; wired to the controller's refresh. */
  retry: () => void;
}

type Remembered = { id: string } | { text: string } | null;

/** Where a scrolled element stood. */
interface ScrollSpot {
  top: number;
  left: number;
}

/** Renders page states into one document and keeps what the next render needs. */
export class ShellPage {
  private last: PageState | null = null;
  private lastShape: string | null = null;
  private lastStatusKey: string | null = null;
  private stopNoticeWatcher: (() => void) | null = null;
  private entered = false;
  /** The control inside the view that last took the focus. */
  private lastFocused: Element | null = null;

  constructor(private readonly parts: ShellPageParts) {
    parts.root.addEventListener("focusin", (event) => {
      this.lastFocused = event.target instanceof Element ? event.target : null;
    });
  }

  get lastState(): PageState | null {
    return this.last;
  }

  showWaiting(): void {
    const card = waitingCard(!this.entered);
    this.entered = true;
    this.parts.root.replaceChildren(card);
  }

  showFailure(retry: () => void): void {
    this.parts.root.replaceChildren(failureCard(retry));
    focusPrimary(this.parts.root);
  }

  showPageState(state: PageState): void {
    const { root } = this.parts;
    const html = root.ownerDocument.documentElement;
    const previous = this.last;
    this.last = state;

    const theme = resolveTheme(state.theme, this.parts.prefersLight());
    html.setAttribute("data-ds-theme", theme);
    this.parts.storeTheme(theme);
    html.setAttribute("data-platform", String(state.platform));
    html.setAttribute("data-page", String(state.view.page));

    const remembered = this.rememberFocus();
    const shape = viewShape(state);
    const scrolled = shape === this.lastShape ? this.rememberScroll() : null;
    const view = renderView(state, {
      api: this.parts.api,
      previous,
      retry: this.parts.retry,
      now: this.parts.now(),
    });

    const status = view.matches('[role="status"]') ? view : view.querySelector('[role="status"]');
    const statusKey = `${shape}:${status?.textContent ?? ""}`;
    if (status !== null && statusKey === this.lastStatusKey) status.removeAttribute("role");
    this.lastStatusKey = statusKey;

    root.replaceChildren(view);

    this.stopNoticeWatcher?.();
    this.stopNoticeWatcher = null;
    if (state.view.page === "notice") {
      this.stopNoticeWatcher = this.parts.watchNoticeHeight(view, (height) => this.parts.api.fitNotice(height));
    }

    if (shape === this.lastShape) {
      // The same view drawn again stays where the user had scrolled it (the settings window
      // scrolls inside its view), and the focus returns without scrolling it anew.
      if (scrolled !== null) this.restoreScroll(view, scrolled);
      if (remembered !== null && !this.restoreFocus(remembered) && state.view.page === "agents") {
        agentsFocusFallback(root, "id" in remembered ? remembered.id : null);
      }
    } else if (state.view.page !== "notice") {
      focusPrimary(root);
    }
    this.lastShape = shape;
  }

  /** Escape closes the agents window; elsewhere it does nothing. */
  handleKey(event: KeyboardEvent): void {
    if (event.key !== "Escape" || this.last?.view.page !== "agents") return;
    void this.parts.api.closeAgents().catch(() => undefined);
  }

  /** The system's appearance changed: the theme may follow it. */
  handleAppearanceChange(): void {
    if (this.last !== null) this.showPageState(this.last);
  }

  private rememberFocus(): Remembered {
    const { root } = this.parts;
    let active = root.ownerDocument.activeElement;
    if (active === null || active === root || !root.contains(active)) {
      // A control disabled while its command runs (the usage-data box) loses the focus to the
      // document; the view drawn after the command gives it back.
      const last = this.lastFocused;
      const disabled = last instanceof HTMLInputElement || last instanceof HTMLButtonElement ? last.disabled : false;
      if (last === null || !disabled || !root.contains(last)) return null;
      active = last;
    }
    if (active.id !== "") return { id: active.id };
    if (active instanceof HTMLButtonElement) return { text: active.textContent ?? "" };
    return null;
  }

  /** The scroll of the view on screen and of the document, before it is replaced. */
  private rememberScroll(): { view: ScrollSpot; page: ScrollSpot } | null {
    const view = this.parts.root.firstElementChild;
    if (view === null) return null;
    const page = this.parts.root.ownerDocument.scrollingElement;
    return {
      view: { top: view.scrollTop, left: view.scrollLeft },
      page: { top: page?.scrollTop ?? 0, left: page?.scrollLeft ?? 0 },
    };
  }

  private restoreScroll(view: HTMLElement, spot: { view: ScrollSpot; page: ScrollSpot }): void {
    const page = this.parts.root.ownerDocument.scrollingElement;
    if (page) {
      page.scrollTop = spot.page.top;
      page.scrollLeft = spot.page.left;
    }
    view.scrollTop = spot.view.top;
    view.scrollLeft = spot.view.left;
  }

  private restoreFocus(remembered: NonNullable<Remembered>): boolean {
    const { root } = this.parts;
    const target =
      "id" in remembered
        ? Array.from(root.querySelectorAll<HTMLElement>("[id]")).find((element) => element.id === remembered.id)
        : Array.from(root.querySelectorAll("button")).find((button) => button.textContent === remembered.text);
    if (target === undefined) return false;
    target.focus({ preventScroll: true });
    return root.ownerDocument.activeElement === target;
  }
}
