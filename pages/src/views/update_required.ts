import { commandButton, errorLine, shellCard, statusLine } from "../blocks";
import { t } from "../catalog";
import type { UpdateRequiredView } from "../page_state";
import type { RenderContext } from "./context";

export function updateRequiredView(view: UpdateRequiredView, { api }: RenderContext): HTMLElement {
  const body = [
    view.progress !== undefined ? statusLine(view.progress) : null,
    view.error !== undefined ? errorLine(view.error) : null,
  ];
  if (view.variant === "app") {
    return shellCard({
      title: t("updateRequired.appTitle"),
      lede: t("updateRequired.appLede"),
      busy: view.working,
      body,
      actions: [
        commandButton(t("updateRequired.updateApp"), () => api.updateApp(), {
          primary: true,
          autofocus: true,
          disabled: view.working,
        }),
        commandButton(t("common.downloadFromSite"), () => api.openLink("download")),
      ],
    });
  }
  return shellCard({
    title: t("updateRequired.cliTitle"),
    lede: t("updateRequired.cliLede"),
    busy: view.working,
    body,
    actions: view.working
      ? []
      : [commandButton(t("common.tryAgain"), () => api.updateCli(), { primary: true, autofocus: true })],
  });
}
