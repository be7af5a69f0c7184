import { defineCatalog, PRODUCT_NAME, type Values } from "@tessellon/i18n";

/** Every text the shell pages show, in English, by dotted key. */
export const desktopTexts = {
  common: {
    starting: "Starting…",
    tryAgain: "Try again",
    cancel: "Cancel",
    skip: "Skip",
    restart: "Restart",
    somethingWentWrong: "Something went wrong.",
    downloadFromSite: "Download from {{site}}",
  },
  boot: {
    couldNotStart: "{{product}} couldn’t start",
    pageNotLoaded: "The desktop page could not be loaded. Try again to reconnect.",
  },
  welcome: {
    title: "Welcome to {{product}}",
    lede: "{{product}} runs on your computer. No account needed.",
    addToPath: "Add the <code>{{command}}</code> command to my terminal",
    existingCli: "Found {{command}} {{version}} ({{method}}). The app will keep its own up-to-date copy.",
    telemetry:
      "{{product}} shares anonymous usage data. Never names, paths or content. You can turn it off in Settings. ",
    learnMore: "Learn more",
    getStarted: "Get started",
  },
  starting: {
    title: "Getting {{product}} ready",
    progress: "Progress",
    state: {
      pending: "to do",
      active: "in progress",
      done: "done",
      failed: "failed",
    },
  },
  openFolder: {
    thisFolder: "this folder",
    consentTitle: "Set up {{product}} in {{folder}}?",
    consentLede:
      "This adds <code>{{config}}</code>, <code>{{directory}}</code> and agent instruction files (<code>{{agents}}</code>, <code>{{claude}}</code>). Nothing else changes.",
    setUp: "Set up",
    chooseAnother: "Choose another folder",
    opening: "Opening {{folder}}",
    oneMoment: "One moment…",
    errorTitle: "That folder couldn’t be opened",
    errorFallback: "{{product}} could not add this folder.",
    chooseTitle: "Open a folder",
    chooseLede: "Pick the project you want to work on. You can open others later from File → Open Folder.",
    open: "Open folder…",
  },
  errorDetail: {
    region: "Error details",
    see: "See error",
    hide: "Hide error",
    copy: "Copy error",
    copied: "Error copied.",
    copyFailed: "Couldn’t copy. Select the text above and copy it.",
  },
  launchUpdate: {
    downloading: "Downloading {{product}} {{version}} · {{percent}}%",
    ready: "{{product}} {{version}} is ready and may fix this.",
    restartToUpdate: "Restart to update",
    checking: "Checking for a newer version…",
    available: "{{product}} {{version}} is available and may fix this.",
    downloadUpdate: "Download update",
    upToDate: "You have the latest version ({{version}}).",
    notConfigured: "This copy can’t update itself.",
    failed: "Couldn’t check for updates: {{message}}",
    checkAgain: "Check again",
  },
  notice: {
    later: "Later",
    dismiss: "Dismiss",
    downloading: "Downloading update",
  },
  agents: {
    restart: {
      title: "Stop your agents to update",
      lead: "{{product}} {{version}} is ready. It cannot be installed while agents run on this machine.",
      stopAll: "Stop all and update",
      confirmAll_one: "Stop {{count}} agent and update?",
      confirmAll_other: "Stop {{count}} agents and update?",
      none: "No agent is running any more.",
      go: "Restart now",
    },
    finish: {
      title: "Finish updating",
      lead: "{{product}} {{version}} is installed. The local service still runs {{running}} for your agents.",
      leadUnknown:
        "{{product}} {{version}} is installed. The local service still runs an older version for your agents.",
      stopAll: "Stop all and finish",
      confirmAll_one: "Stop {{count}} agent and finish?",
      confirmAll_other: "Stop {{count}} agents and finish?",
      none: "Finishing the update…",
    },
    warning: "Stopping an agent ends its work at once. Anything it has not saved is lost.",
    list: "Running agents",
    show: "Show",
    showNamed: "Show {{agent}}",
    stop: "Stop",
    stopNamed: "Stop {{agent}}",
    stopping: "Stopping…",
    failed: "Could not stop. Try again.",
    stopped: "{{agent}} stopped.",
    terminals_one: "{{count}} open terminal will be closed by the update.",
    terminals_other: "{{count}} open terminals will be closed by the update.",
    close: "Close",
    running: "running",
    runningMoment: "running for less than a minute",
    runningMinutes: "running for {{minutes}} min",
    runningHours: "running for {{hours}} h",
    runningHoursMinutes: "running for {{hours}} h {{minutes}} min",
    runningDays: "running for {{days}} d",
  },
  settings: {
    title: "Settings",
    done: "Done",
    uiOpen: {
      auto: "The app, when it is installed",
      desktop: "Always the app",
      browser: "Always the browser",
    },
    privacy: {
      legend: "Privacy",
      share: "Share anonymous usage data",
      hint: "Counts of launches, clicks and errors. Never names, paths or content.",
      lockedEnv: "Turned off by {{doNotTrack}} or {{telemetryVariable}} on this computer.",
      lockedCi: "Turned off on CI machines.",
      whatIsCollected: "What is collected",
      couldNotChange: "The setting could not be changed.",
    },
    updates: {
      legend: "Updates",
      version: "{{product}} {{version}}",
      available: "{{product}} {{version}} is available.",
      download: "Download",
      downloading: "Downloading {{product}} {{version}}…",
      downloadingLabel: "Downloading {{product}} {{version}}",
      ready: "{{product}} {{version}} is ready. It installs when you restart, or when you quit.",
      failed: "Couldn’t check for updates: {{message}}",
      notConfigured: "This build can’t update itself. New versions are at {{site}}.",
      checking: "Checking for updates…",
      upToDate: "{{product}} is up to date.",
      checkingShort: "Checking…",
      check: "Check for updates",
      autoDownload: "Download updates automatically",
      autoDownloadHint: "{{product}} then asks once to restart. Off: it tells you a new version exists and waits.",
    },
    notifications: {
      legend: "Notifications",
      show: "Show system notifications",
      hint: "While {{product}} is in the background: a plan, questions or a check-in waiting on you, a mention or an assignment.",
    },
    service: {
      legend: "Local service",
      stopOnQuit: "Stop the local service when I quit {{product}}",
      hint: "Off by default: agents in your terminals keep using the local service after the app quits.",
    },
    terminal: {
      legend: "Terminal",
      opens: "<code>{{command}}</code> opens",
    },
  },
  signIn: {
    errorTitle: "Sign-in didn’t finish",
    copyLink: "Copy link",
    copied: "Link copied. Paste it into your browser.",
    copyBelow: "Copy the link below.",
    linkLabel: "Sign-in link",
    title: "Finish signing in in your browser",
    lede: "Your browser opened {{product}}’s sign-in page. When you approve, {{product}} opens your organisation here.",
    waiting: "Waiting for your browser…",
    opening: "Opening your browser…",
  },
  connection: {
    connecting: "Connecting to {{label}}…",
    connectingLede: "Reaching it over SSH and starting {{product}} there.",
    oneMoment: "One moment…",
    lostTitle: "Can’t reach {{label}}",
    lostLede: "This computer can’t show {{label}} right now. Agents already running there are not stopped.",
    useLocal: "Use This machine",
  },
  serviceStopped: {
    title: "The local service stopped",
    lede: "{{product}}’s local service isn’t answering. Your work is safe on disk.",
    restarting: "Restarting…",
    showLogs: "Show logs",
  },
  updateRequired: {
    cliTitle: "{{product}} needs a newer command-line tool",
    cliLede: "The app is updating it now. This takes a moment.",
    appTitle: "Update the app to keep using it",
    appLede: "The command-line tool on this computer is newer than this version of the {{product}} app understands.",
    updateApp: "Update the app",
  },
  repair: {
    missing: "The {{command}} command-line tool is missing from this computer.",
    unresponsive: "The {{command}} command-line tool on this computer isn’t responding.",
    title: "{{product}} needs repair",
    noBundledCli:
      "This copy of the app doesn’t include the command-line tool. Download {{product}} again, or set <code>{{variable}}</code> when developing.",
    download: "Download {{product}}",
    reinstalling: "Reinstalling…",
    reinstall: "Reinstall from the app",
  },
} as const;

export const NAMESPACE = "desktop";

/** The tool's command name. */
export const COMMAND_NAME = "tessellon";

/** Host name of the product's web site, shown where a download is offered. */
export const SITE_HOST = "tessellon.dev";

const catalog = defineCatalog(NAMESPACE, desktopTexts, import.meta.url);

/**
 * The translator of the "desktop" namespace. The product, command and site
 * names are filled in unless the caller gives its own value.
 */
export function t(key: string, values?: Values): string {
  return catalog.t(key, { product: PRODUCT_NAME, command: COMMAND_NAME, site: SITE_HOST, ...values });
}

export { PRODUCT_NAME };
