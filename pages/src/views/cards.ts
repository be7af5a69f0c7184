import { commandButton, errorLine, shellCard, statusLine } from "../blocks";
import { PRODUCT_NAME, t } from "../catalog";

/** Shown while the page state is on its way. */
export function waitingCard(entering: boolean): HTMLElement {
  return shellCard({ title: PRODUCT_NAME, busy: true, body: [statusLine(t("common.starting"))], entering });
}

/** Shown when the page state could not be had; the error itself is not shown. */
export function failureCard(retry: () => void): HTMLElement {
  return shellCard({
    title: t("boot.couldNotStart"),
    busy: false,
    body: [errorLine(t("boot.pageNotLoaded"))],
    actions: [commandButton(t("common.tryAgain"), retry, { primary: true, autofocus: true })],
  });
}

export function blankView(): HTMLElement {
  return shellCard({ title: PRODUCT_NAME, busy: true, body: [statusLine(t("common.starting"))] });
}
