import { invoke } from "./bridge";
import type { UiOpen } from "./page_state";

/** The one key of the settings a page may change, per call. */
export type SettingsPatch =
  | { stopServiceOnQuit: boolean }
  | { uiOpen: UiOpen }
  | { autoDownloadUpdates: boolean }
  | { osNotifications: boolean };

export type OpenableLink = "telemetry" | "download";

/** Every command a view may call; each resolves when the command finished. */
export interface ShellApi {
  welcomeContinue(addToPath: boolean): Promise<unknown>;
  retryBoot(): Promise<unknown>;
  openFolder(): Promise<unknown>;
  initFolder(): Promise<unknown>;
  skipOpenFolder(): Promise<unknown>;
  signIn(): Promise<unknown>;
  cancelSignIn(): Promise<unknown>;
  restartService(): Promise<unknown>;
  showLogs(): Promise<unknown>;
  updateCli(): Promise<unknown>;
  updateApp(): Promise<unknown>;
  repair(): Promise<unknown>;
  updateSettings(patch: SettingsPatch): Promise<unknown>;
  setTelemetry(enabled: boolean): Promise<unknown>;
  closeSettings(): Promise<unknown>;
  noticeAction(): Promise<unknown>;
  dismissNotice(): Promise<unknown>;
  fitNotice(height: number): Promise<unknown>;
  checkForUpdates(): Promise<unknown>;
  downloadUpdate(): Promise<unknown>;
  restartToUpdate(): Promise<unknown>;
  openLink(link: OpenableLink): Promise<unknown>;
  connect(id: string): Promise<unknown>;
  retryConnection(): Promise<unknown>;
  stopAgent(id: string): Promise<unknown>;
  stopAllAgents(): Promise<unknown>;
  showAgent(id: string): Promise<unknown>;
  closeAgents(): Promise<unknown>;
  /** Resolves true when the text reached the clipboard; never rejects. */
  copyText(text: string): Promise<boolean>;
}

function copyBySelection(text: string): boolean {
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.className = "shell__visually-hidden";
  document.body.append(area);
  try {
    area.select();
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
    previous?.focus();
  }
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText !== undefined) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // The async clipboard may be refused; try the selection below.
  }
  try {
    return copyBySelection(text);
  } catch {
    return false;
  }
}

export const shellApi: ShellApi = {
  welcomeContinue: (addToPath) => invoke("welcome_continue", { addToPath }),
  retryBoot: () => invoke("retry_boot"),
  openFolder: () => invoke("open_folder"),
  initFolder: () => invoke("init_folder"),
  skipOpenFolder: () => invoke("skip_open_folder"),
  signIn: () => invoke("sign_in"),
  cancelSignIn: () => invoke("cancel_sign_in"),
  restartService: () => invoke("restart_service"),
  showLogs: () => invoke("show_logs"),
  updateCli: () => invoke("update_cli"),
  updateApp: () => invoke("update_app"),
  repair: () => invoke("repair"),
  updateSettings: (patch) => invoke("update_settings", { patch }),
  setTelemetry: (enabled) => invoke("set_telemetry", { enabled }),
  closeSettings: () => invoke("close_settings"),
  noticeAction: () => invoke("notice_action"),
  dismissNotice: () => invoke("dismiss_notice"),
  fitNotice: (height) => invoke("fit_notice", { height }),
  checkForUpdates: () => invoke("check_for_updates"),
  downloadUpdate: () => invoke("download_update"),
  restartToUpdate: () => invoke("restart_to_update"),
  openLink: (link) => invoke("open_link", { link }),
  connect: (id) => invoke("connect", { id }),
  retryConnection: () => invoke("retry_connection"),
  stopAgent: (id) => invoke("stop_agent", { id }),
  stopAllAgents: () => invoke("stop_all_agents"),
  showAgent: (id) => invoke("show_agent", { id }),
  closeAgents: () => invoke("close_agents"),
  copyText,
};

/** The page's own state pull. */
export function loadPageState(): Promise<unknown> {
  return invoke("page_state");
}
