import { commandButton, errorLine, shellCard, statusLine } from "../blocks";
import { t } from "../catalog";
import { withCode } from "../dom";
import type { OpenFolderView } from "../page_state";
import type { RenderContext } from "./context";

export function openFolderView(view: OpenFolderView, { api }: RenderContext): HTMLElement {
  const folder = view.folderName ?? t("openFolder.thisFolder");
  const chooseAnother = (primary: boolean): HTMLButtonElement =>
    commandButton(t("openFolder.chooseAnother"), () => api.openFolder(), { primary, autofocus: primary });
  const skip = (): HTMLButtonElement => commandButton(t("common.skip"), () => api.skipOpenFolder());
  switch (view.state) {
    case "consent":
      return shellCard({
        title: t("openFolder.consentTitle", { folder }),
        lede: withCode(
          t("openFolder.consentLede", {
            config: "tessellon.json",
            directory: ".tessellon/",
            agents: "AGENTS.md",
            claude: "CLAUDE.md",
          }),
        ),
        busy: false,
        actions: [
          commandButton(t("openFolder.setUp"), () => api.initFolder(), { primary: true, autofocus: true }),
          chooseAnother(false),
          skip(),
        ],
      });
    case "working":
      return shellCard({
        title: t("openFolder.opening", { folder }),
        busy: true,
        body: [statusLine(view.message ?? t("openFolder.oneMoment"))],
      });
    case "error":
      return shellCard({
        title: t("openFolder.errorTitle"),
        busy: false,
        body: [errorLine(view.message ?? t("openFolder.errorFallback"))],
        actions: [chooseAnother(true), skip()],
      });
    case "choose":
    default:
      return shellCard({
        title: t("openFolder.chooseTitle"),
        lede: t("openFolder.chooseLede"),
        busy: false,
        actions: [
          commandButton(t("openFolder.open"), () => api.openFolder(), { primary: true, autofocus: true }),
          skip(),
        ],
      });
  }
}
