import type { PageState } from "../page_state";
import { agentsView } from "./agents";
import { blankView, failureCard } from "./cards";
import { connectionLostView } from "./connection_lost";
import type { RenderContext } from "./context";
import { noticeView } from "./notice";
import { openFolderView } from "./open_folder";
import { repairView } from "./repair";
import { serviceStoppedView } from "./service_stopped";
import { settingsView } from "./settings";
import { signingInView } from "./signing_in";
import { startingView } from "./starting";
import { updateRequiredView } from "./update_required";
import { welcomeView } from "./welcome";

export function renderView(state: PageState, context: RenderContext): HTMLElement {
  const view = state.view;
  switch (view.page) {
    case "blank":
      return blankView();
    case "welcome":
      return welcomeView(view, context);
    case "starting":
      return startingView(view, context);
    case "open-folder":
      return openFolderView(view, context);
    case "signing-in":
      return signingInView(view, context);
    case "service-stopped":
      return serviceStoppedView(view, context);
    case "update-required":
      return updateRequiredView(view, context);
    case "repair":
      return repairView(view, context);
    case "connection-lost":
      return connectionLostView(view, context);
    case "settings":
      return settingsView(view, context);
    case "agents":
      return agentsView(view, context);
    case "notice":
      return noticeView(view, context);
    default:
      // A page this build does not know: the same card as a failed pull.
      return failureCard(context.retry);
  }
}
