import { commandButton, errorLine, noteLine, shellCard, statusLine } from "../blocks";
import { t } from "../catalog";
import { withCode } from "../dom";
import type { RepairView } from "../page_state";
import type { RenderContext } from "./context";
import { launchUpdateBlock, mergeActions } from "./launch_update_block";

export function repairView(view: RepairView, { api }: RenderContext): HTMLElement {
  const lede = view.reason === "missing" ? t("repair.missing") : t("repair.unresponsive");
  const update = launchUpdateBlock(view.working ? undefined : view.update, api);
  const error = view.error !== undefined ? errorLine(view.error) : null;
  if (view.canReinstall) {
    const reinstall = commandButton(t("repair.reinstall"), () => api.repair(), {
      primary: !update.offers,
      autofocus: !update.offers,
      disabled: view.working,
    });
    return shellCard({
      title: t("repair.title"),
      lede,
      busy: view.working,
      body: [view.working ? statusLine(t("repair.reinstalling")) : null, error, update.body],
      actions: mergeActions([reinstall], update),
    });
  }
  // This page offers the download itself: the block's site download would repeat it.
  const blockButton = update.isSiteDownload ? null : update.button;
  return shellCard({
    title: t("repair.title"),
    lede,
    busy: false,
    body: [noteLine(withCode(t("repair.noBundledCli", { variable: "TESSELLON_DESKTOP_CLI" }))), error, update.body],
    actions: mergeActions(
      [
        commandButton(t("repair.download"), () => api.openLink("download"), {
          primary: !update.offers,
          autofocus: !update.offers,
        }),
        commandButton(t("common.tryAgain"), () => api.retryBoot()),
      ],
      { button: blockButton, offers: update.offers },
    ),
  });
}
