import type { PageState, UpdatesView, View } from "../../src/page_state";
import type { ShellApi } from "../../src/shell_api";
import type { RenderContext } from "../../src/views/context";
import { renderView } from "../../src/views/render_view";

export interface Call {
  command: keyof ShellApi;
  args: unknown[];
}

/** A command table that records calls; each call resolves unless told otherwise. */
export function fakeApi(options: { copyResult?: boolean; reject?: Partial<Record<keyof ShellApi, unknown>> } = {}) {
  const calls: Call[] = [];
  const pending: Array<{ resolve: () => void; reject: (error: unknown) => void }> = [];
  let hold = false;
  const api = new Proxy({} as ShellApi, {
    get(_target, name: string) {
      return (...args: unknown[]) => {
        calls.push({ command: name as keyof ShellApi, args });
        if (name === "copyText") return Promise.resolve(options.copyResult ?? true);
        if (options.reject && name in options.reject) return Promise.reject(options.reject[name as keyof ShellApi]);
        if (hold) {
          return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
        }
        return Promise.resolve(null);
      };
    },
  });
  return {
    api,
    calls,
    /** Commands called from now on stay pending until released. */
    holdCommands() {
      hold = true;
    },
    pending,
  };
}

export function pageState(view: View, extra: Partial<PageState> = {}): PageState {
  return { theme: null, platform: "linux", appVersion: "1.2.4", view, ...extra };
}

export function updates(status: UpdatesView["status"], extra: Partial<UpdatesView> = {}): UpdatesView {
  return { appVersion: "1.2.4", cliVersion: "0.9.3", autoDownload: true, status, working: false, ...extra };
}

export function render(
  view: View,
  api: ShellApi = fakeApi().api,
  extra: Partial<RenderContext> = {},
): HTMLElement {
  const element = renderView(pageState(view), {
    api,
    previous: null,
    retry: () => undefined,
    now: Date.parse("2026-01-10T12:00:00Z"),
    ...extra,
  });
  document.body.replaceChildren(element);
  return element;
}

export interface ButtonInfo {
  text: string;
  primary: boolean;
  autofocus: boolean;
  disabled: boolean;
}

/** The buttons of a view's actions row, as a reader sees them. */
export function actionButtons(root: ParentNode): ButtonInfo[] {
  return Array.from(root.querySelectorAll<HTMLButtonElement>(".shell__actions > button")).map(describeButton);
}

export function describeButton(button: HTMLButtonElement): ButtonInfo {
  return {
    text: button.textContent ?? "",
    primary: button.classList.contains("shell__button--primary"),
    autofocus: button.hasAttribute("data-primary"),
    disabled: button.disabled,
  };
}

export function buttonByText(root: ParentNode, text: string): HTMLButtonElement {
  const found = Array.from(root.querySelectorAll("button")).find((button) => button.textContent === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found;
}

/** Lets every pending promise callback run. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export function settingsPage(
  extra: Partial<import("../../src/page_state").SettingsRecord> = {},
): import("../../src/page_state").SettingsView {
  return {
    page: "settings",
    settings: {
      stopServiceOnQuit: false,
      uiOpen: "auto",
      osNotifications: true,
      telemetry: { enabled: true, source: "user" },
      updates: updates({ state: "up-to-date" }),
      ...extra,
    },
  };
}
