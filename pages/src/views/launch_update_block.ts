import { commandButton, noteLine, statusLine } from "../blocks";
import { t } from "../catalog";
import type { UpdatesView } from "../page_state";
import type { ShellApi } from "../shell_api";

export interface LaunchUpdateBlock {
  body: HTMLElement | null;
  button: HTMLButtonElement | null;
  /** Whether the button is the way forward (and so the one primary button). */
  offers: boolean;
  /** The button is the site download (pages that offer their own drop it). */
  isSiteDownload: boolean;
}

const NONE: LaunchUpdateBlock = { body: null, button: null, offers: false, isSiteDownload: false };

/** The update offer shown on a failed start and on the repair page. */
export function launchUpdateBlock(update: UpdatesView | undefined, api: ShellApi): LaunchUpdateBlock {
  if (update === undefined) return NONE;
  const { status } = update;
  if (status.state === "downloading") {
    return {
      ...NONE,
      body: statusLine(t("launchUpdate.downloading", { version: status.version, percent: status.percent })),
    };
  }
  if (status.state === "ready") {
    return {
      body: statusLine(t("launchUpdate.ready", { version: status.version })),
      button: commandButton(t("launchUpdate.restartToUpdate"), () => api.restartToUpdate(), {
        primary: true,
        autofocus: true,
      }),
      offers: true,
      isSiteDownload: false,
    };
  }
  if (update.working) return { ...NONE, body: statusLine(t("launchUpdate.checking")) };
  switch (status.state) {
    case "available":
      return {
        body: statusLine(t("launchUpdate.available", { version: status.version })),
        button: commandButton(t("launchUpdate.downloadUpdate"), () => api.downloadUpdate(), {
          primary: true,
          autofocus: true,
        }),
        offers: true,
        isSiteDownload: false,
      };
    case "up-to-date":
      return { ...NONE, body: noteLine(t("launchUpdate.upToDate", { version: update.appVersion })) };
    case "not-configured":
      return {
        body: noteLine(t("launchUpdate.notConfigured")),
        button: commandButton(t("common.downloadFromSite"), () => api.openLink("download")),
        offers: false,
        isSiteDownload: true,
      };
    case "failed":
      return {
        body: noteLine(t("launchUpdate.failed", { message: status.message })),
        button: commandButton(t("launchUpdate.checkAgain"), () => api.checkForUpdates()),
        offers: false,
        isSiteDownload: false,
      };
    default:
      return NONE;
  }
}

/**
 * Puts the update block's button beside the page's own: first when it is the
 * offer, last when it is not.
 */
export function mergeActions(
  own: readonly HTMLButtonElement[],
  block: Pick<LaunchUpdateBlock, "button" | "offers">,
): HTMLButtonElement[] {
  if (block.button === null) return [...own];
  return block.offers ? [block.button, ...own] : [...own, block.button];
}
