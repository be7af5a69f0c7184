import { commandButton, errorLine } from "../blocks";
import { COMMAND_NAME, SITE_HOST, t } from "../catalog";
import { el, withCode, type Child } from "../dom";
import type { SettingsRecord, SettingsView, UiOpen, UpdatesView } from "../page_state";
import type { SettingsPatch, ShellApi } from "../shell_api";
import type { RenderContext } from "./context";

const UI_OPEN_CHOICES: readonly UiOpen[] = ["auto", "desktop", "browser"];

function group(legend: string, ...children: Child[]): HTMLFieldSetElement {
  return el("fieldset", { class: "settings__group" }, el("legend", null, legend), ...children);
}

interface CheckboxParts {
  id: string;
  checked: boolean;
  label: Child;
  hintId?: string;
  primary?: boolean;
  disabled?: boolean;
  onChange: (checked: boolean, box: HTMLInputElement) => void;
}

function checkboxRow(parts: CheckboxParts): { row: HTMLDivElement; box: HTMLInputElement } {
  const box = el("input", {
    type: "checkbox",
    id: parts.id,
    class: "shell__checkbox",
    checked: parts.checked,
    disabled: parts.disabled ?? false,
    "aria-describedby": parts.hintId,
    "data-primary": parts.primary ?? false,
  });
  box.addEventListener("change", () => parts.onChange(box.checked, box));
  return { row: el("div", { class: "shell__field" }, box, el("label", { for: parts.id }, parts.label)), box };
}

function hint(text: string, id?: string): HTMLParagraphElement {
  return el("p", { class: "settings__hint", id }, text);
}

function patch(api: ShellApi, change: SettingsPatch): void {
  // The next page state shows what was stored; a failure shows nothing.
  void api.updateSettings(change).catch(() => undefined);
}

function statusBlock(updates: UpdatesView, api: ShellApi): HTMLDivElement {
  const { status } = updates;
  let text: string;
  const extra: Child[] = [];
  let button: HTMLButtonElement | null = null;
  switch (status.state) {
    case "available":
      text = t("settings.updates.available", { version: status.version });
      button = commandButton(t("settings.updates.download"), () => api.downloadUpdate());
      break;
    case "downloading":
      text = t("settings.updates.downloading", { version: status.version });
      extra.push(
        el("span", { class: "settings__percent" }, `${status.percent}%`),
        el("progress", {
          class: "settings__progress",
          max: 100,
          value: status.percent,
          "aria-label": t("settings.updates.downloadingLabel", { version: status.version }),
        }),
      );
      break;
    case "ready":
      text = t("settings.updates.ready", { version: status.version });
      button = commandButton(t("common.restart"), () => api.restartToUpdate(), { primary: true });
      break;
    case "failed":
      text = t("settings.updates.failed", { message: status.message });
      button = commandButton(t("common.tryAgain"), () => api.checkForUpdates());
      break;
    case "not-configured":
      text = t("settings.updates.notConfigured", { site: `${SITE_HOST}/download` });
      break;
    case "up-to-date":
    default:
      text = updates.working ? t("settings.updates.checking") : t("settings.updates.upToDate");
      break;
  }
  return el("div", { class: "settings__status" }, el("p", { role: "status" }, text), ...extra, button);
}

function updatesGroup(updates: UpdatesView, api: ShellApi): HTMLFieldSetElement {
  const autoDownload = checkboxRow({
    id: "auto-download",
    checked: updates.autoDownload,
    label: t("settings.updates.autoDownload"),
    hintId: "auto-download-hint",
    primary: true,
    onChange: (checked) => patch(api, { autoDownloadUpdates: checked }),
  });
  return group(
    t("settings.updates.legend"),
    el(
      "p",
      { class: "settings__versions" },
      t("settings.updates.version", { version: updates.appVersion }),
      updates.cliVersion !== undefined
        ? el("span", { class: "settings__hint" }, " · ", el("code", null, COMMAND_NAME), " ", updates.cliVersion)
        : null,
    ),
    statusBlock(updates, api),
    el(
      "p",
      null,
      commandButton(
        updates.working ? t("settings.updates.checkingShort") : t("settings.updates.check"),
        () => api.checkForUpdates(),
        { disabled: updates.working || updates.status.state === "downloading" },
      ),
    ),
    autoDownload.row,
    hint(t("settings.updates.autoDownloadHint"), "auto-download-hint"),
  );
}

function privacyGroup(telemetry: NonNullable<SettingsRecord["telemetry"]>, api: ShellApi): HTMLFieldSetElement {
  const lock =
    telemetry.source === "env"
      ? t("settings.privacy.lockedEnv", { doNotTrack: "DO_NOT_TRACK", telemetryVariable: "TESSELLON_TELEMETRY" })
      : telemetry.source === "ci"
        ? t("settings.privacy.lockedCi")
        : null;
  let fieldset: HTMLFieldSetElement | null = null;
  const share = checkboxRow({
    id: "share-usage",
    checked: telemetry.enabled,
    label: t("settings.privacy.share"),
    hintId: "share-usage-hint",
    disabled: lock !== null,
    onChange: (checked, box) => {
      box.disabled = true;
      for (const old of fieldset?.querySelectorAll(".shell__error") ?? []) old.remove();
      api
        .setTelemetry(checked)
        .catch((error: unknown) => {
          box.checked = !checked;
          const message = error instanceof Error ? error.message : error == null ? "" : String(error);
          fieldset?.append(errorLine(message.trim() === "" ? t("settings.privacy.couldNotChange") : message));
        })
        .finally(() => {
          if (box.isConnected) box.disabled = false;
        });
    },
  });
  fieldset = group(
    t("settings.privacy.legend"),
    share.row,
    hint(lock ?? t("settings.privacy.hint"), "share-usage-hint"),
    el(
      "p",
      null,
      commandButton(t("settings.privacy.whatIsCollected"), () => api.openLink("telemetry"), { link: true }),
    ),
  );
  return fieldset;
}

export function settingsView(view: SettingsView, { api }: RenderContext): HTMLElement {
  const settings = view.settings;
  const select = el(
    "select",
    { id: "ui-open" },
    UI_OPEN_CHOICES.map((choice) =>
      el("option", { value: choice, selected: settings.uiOpen === choice }, t(`settings.uiOpen.${choice}`)),
    ),
  );
  select.addEventListener("change", () => patch(api, { uiOpen: select.value as UiOpen }));
  return el(
    "div",
    { class: "shell shell--window" },
    el(
      "main",
      { class: "settings" },
      el("h1", { class: "shell__title" }, t("settings.title")),
      updatesGroup(settings.updates, api),
      group(
        t("settings.notifications.legend"),
        checkboxRow({
          id: "os-notifications",
          checked: settings.osNotifications,
          label: t("settings.notifications.show"),
          hintId: "os-notifications-hint",
          onChange: (checked) => patch(api, { osNotifications: checked }),
        }).row,
        hint(t("settings.notifications.hint"), "os-notifications-hint"),
      ),
      group(
        t("settings.service.legend"),
        checkboxRow({
          id: "stop-on-quit",
          checked: settings.stopServiceOnQuit,
          label: t("settings.service.stopOnQuit"),
          hintId: "stop-on-quit-hint",
          onChange: (checked) => patch(api, { stopServiceOnQuit: checked }),
        }).row,
        hint(t("settings.service.hint"), "stop-on-quit-hint"),
      ),
      group(
        t("settings.terminal.legend"),
        el(
          "label",
          { class: "settings__label", for: "ui-open" },
          withCode(t("settings.terminal.opens", { command: `${COMMAND_NAME} ui` })),
        ),
        select,
      ),
      settings.telemetry !== undefined ? privacyGroup(settings.telemetry, api) : null,
      el(
        "div",
        { class: "shell__actions" },
        commandButton(t("settings.done"), () => api.closeSettings(), { primary: true }),
      ),
    ),
  );
}
