import { commandButton, errorLine, shellCard, statusLine } from "../blocks";
import { t } from "../catalog";
import { el } from "../dom";
import type { SigningInView } from "../page_state";
import type { RenderContext } from "./context";

export function signingInView(view: SigningInView, { api }: RenderContext): HTMLElement {
  if (view.error !== undefined) {
    return shellCard({
      title: t("signIn.errorTitle"),
      busy: false,
      body: [errorLine(view.error)],
      actions: [
        commandButton(t("common.tryAgain"), () => api.signIn(), { primary: true, autofocus: true }),
        commandButton(t("common.cancel"), () => api.cancelSignIn()),
      ],
    });
  }
  const url = view.authorizeUrl;
  const field = el("input", {
    type: "text",
    class: "shell__link-field",
    readonly: true,
    "aria-label": t("signIn.linkLabel"),
    value: url ?? "",
    hidden: true,
  });
  const feedback = el("p", { class: "shell__note", role: "status" });
  const copyLink = commandButton(
    t("signIn.copyLink"),
    async () => {
      if (url === undefined) return;
      if (await api.copyText(url)) {
        feedback.textContent = t("signIn.copied");
      } else {
        feedback.textContent = t("signIn.copyBelow");
        field.hidden = false;
        field.select();
      }
    },
    { disabled: url === undefined },
  );
  return shellCard({
    title: t("signIn.title"),
    lede: t("signIn.lede"),
    busy: true,
    body: [statusLine(url !== undefined ? t("signIn.waiting") : t("signIn.opening")), field, feedback],
    actions: [
      commandButton(t("common.cancel"), () => api.cancelSignIn(), { primary: true, autofocus: true }),
      copyLink,
    ],
  });
}
