import { t } from "../catalog";

/** How long an agent has run, in the coarsest unit that still says something. */
export function runningFor(startedAt: string, now: number): string {
  const started = Date.parse(startedAt);
  if (Number.isNaN(started)) return t("agents.running");
  const minutes = Math.trunc((now - started) / 60000);
  if (minutes < 1) return t("agents.runningMoment");
  if (minutes < 60) return t("agents.runningMinutes", { minutes });
  const hours = Math.trunc(minutes / 60);
  if (hours < 24) {
    const rest = minutes % 60;
    return rest === 0
      ? t("agents.runningHours", { hours })
      : t("agents.runningHoursMinutes", { hours, minutes: rest });
  }
  return t("agents.runningDays", { days: Math.trunc(hours / 24) });
}
