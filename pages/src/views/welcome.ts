import { commandButton, noteLine, shellCard } from "../blocks";
import { t } from "../catalog";
import { el, withCode } from "../dom";
import type { WelcomeView } from "../page_state";
import type { RenderContext } from "./context";

export function welcomeView(view: WelcomeView, { api }: RenderContext): HTMLElement {
  const addToPath = el("input", { type: "checkbox", id: "add-to-path", class: "shell__checkbox", checked: true });
  const existing = view.existingCli;
  return shellCard({
    title: t("welcome.title"),
    lede: t("welcome.lede"),
    busy: false,
    body: [
      el(
        "div",
        { class: "shell__field" },
        addToPath,
        el("label", { for: "add-to-path" }, withCode(t("welcome.addToPath"))),
      ),
      existing
        ? noteLine(t("welcome.existingCli", { version: existing.version, method: existing.method }))
        : null,
      noteLine(
        t("welcome.telemetry"),
        commandButton(t("welcome.learnMore"), () => api.openLink("telemetry"), { link: true }),
      ),
    ],
    actions: [
      commandButton(t("welcome.getStarted"), () => api.welcomeContinue(addToPath.checked), {
        primary: true,
        autofocus: true,
      }),
    ],
  });
}
