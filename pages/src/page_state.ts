// The JSON the native side hands a window: one complete description of what
// it shows. Optional keys are left out, never null.

export const THEME_NAMES = ["indigo", "dark-indigo", "graphite", "paper"] as const;
export type ThemeName = (typeof THEME_NAMES)[number];

export type Platform = "macos" | "windows" | "linux";

export interface PageState {
  theme: string | null;
  platform: Platform;
  appVersion: string;
  view: View;
}

export type UpdatesStatus =
  | { state: "not-configured" }
  | { state: "up-to-date" }
  | { state: "available"; version: string }
  | { state: "downloading"; version: string; percent: number }
  | { state: "ready"; version: string }
  | { state: "failed"; message: string };

export interface UpdatesView {
  appVersion: string;
  cliVersion?: string;
  autoDownload: boolean;
  status: UpdatesStatus;
  working: boolean;
}

export type StepState = "pending" | "active" | "done" | "failed";

export interface BootStep {
  label: string;
  state: StepState;
}

export type TelemetrySource = "default" | "user" | "env" | "ci" | "unknown";
export type UiOpen = "auto" | "desktop" | "browser";

export interface SettingsRecord {
  stopServiceOnQuit: boolean;
  uiOpen: UiOpen;
  osNotifications: boolean;
  telemetry?: { enabled: boolean; source: TelemetrySource };
  updates: UpdatesView;
}

export type AgentState = "running" | "stopping" | "failed";

export interface AgentRow {
  id: string;
  label: string;
  about?: string;
  startedAt: string;
  state: AgentState;
}

export interface AgentSpace {
  name: string;
  agents: AgentRow[];
}

export type NoticeStage = "available" | "ready" | "failed" | "agents-running" | "finish-updating";

export interface BlankView {
  page: "blank";
}
export interface WelcomeView {
  page: "welcome";
  existingCli?: { version: string; method: string };
}
export interface StartingView {
  page: "starting";
  steps: BootStep[];
  error?: string;
  errorDetail?: string;
  update?: UpdatesView;
}
export interface OpenFolderView {
  page: "open-folder";
  state: "choose" | "working" | "consent" | "error";
  folderName?: string;
  message?: string;
}
export interface SigningInView {
  page: "signing-in";
  authorizeUrl?: string;
  error?: string;
}
export interface ServiceStoppedView {
  page: "service-stopped";
  working: boolean;
  error?: string;
  errorDetail?: string;
}
export interface UpdateRequiredView {
  page: "update-required";
  variant: "cli" | "app";
  working: boolean;
  progress?: string;
  error?: string;
}
export interface RepairView {
  page: "repair";
  reason: string;
  canReinstall: boolean;
  working: boolean;
  error?: string;
  update?: UpdatesView;
}
export interface SettingsView {
  page: "settings";
  settings: SettingsRecord;
}
export interface ConnectionLostView {
  page: "connection-lost";
  label: string;
  working: boolean;
  error?: string;
}
export interface AgentsView {
  page: "agents";
  hold: "restart" | "finish";
  version: string;
  runningVersion?: string;
  spaces: AgentSpace[];
  terminals: number;
  working: boolean;
  confirmingAll: boolean;
  error?: string;
}
export interface NoticeView {
  page: "notice";
  title: string;
  body?: string;
  linkLabel?: string;
  stage?: NoticeStage;
  tone: "info" | "danger";
  kind: "note" | "update";
  progress?: number;
}

export type View =
  | BlankView
  | WelcomeView
  | StartingView
  | OpenFolderView
  | SigningInView
  | ServiceStoppedView
  | UpdateRequiredView
  | RepairView
  | SettingsView
  | ConnectionLostView
  | AgentsView
  | NoticeView;

export type PageName = View["page"];

export function isThemeName(value: unknown): value is ThemeName {
  return typeof value === "string" && (THEME_NAMES as readonly string[]).includes(value);
}
