import { commandButton, errorLine, shellCard, statusLine } from "../blocks";
import { t } from "../catalog";
import type { ConnectionLostView } from "../page_state";
import type { RenderContext } from "./context";

export function connectionLostView(view: ConnectionLostView, { api }: RenderContext): HTMLElement {
  const useLocal = (primary: boolean): HTMLButtonElement =>
    commandButton(t("connection.useLocal"), () => api.connect("local"), { primary, autofocus: primary });
  if (view.working) {
    return shellCard({
      title: t("connection.connecting", { label: view.label }),
      lede: t("connection.connectingLede"),
      busy: true,
      body: [statusLine(t("connection.oneMoment"))],
      actions: [useLocal(true)],
    });
  }
  return shellCard({
    title: t("connection.lostTitle", { label: view.label }),
    lede: t("connection.lostLede", { label: view.label }),
    busy: false,
    body: [view.error !== undefined ? errorLine(view.error) : null],
    actions: [
      commandButton(t("common.tryAgain"), () => api.retryConnection(), { primary: true, autofocus: true }),
      useLocal(false),
    ],
  });
}
