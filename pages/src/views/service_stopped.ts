import { commandButton, errorDetailBlock, errorLine, shellCard, statusLine } from "../blocks";
import { t } from "../catalog";
import type { ServiceStoppedView } from "../page_state";
import type { RenderContext } from "./context";

export function serviceStoppedView(view: ServiceStoppedView, { api }: RenderContext): HTMLElement {
  const detail = view.working ? { body: null, actions: [] } : errorDetailBlock(view.errorDetail, api.copyText);
  return shellCard({
    title: t("serviceStopped.title"),
    lede: t("serviceStopped.lede"),
    busy: view.working,
    body: [
      view.working ? statusLine(t("serviceStopped.restarting")) : null,
      view.error !== undefined ? errorLine(view.error) : null,
      detail.body,
    ],
    actions: [
      commandButton(t("common.restart"), () => api.restartService(), {
        primary: true,
        autofocus: true,
        disabled: view.working,
      }),
      ...detail.actions,
      commandButton(t("serviceStopped.showLogs"), () => api.showLogs()),
    ],
  });
}
