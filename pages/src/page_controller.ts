// Pull and push of the page state. A generation counter orders them: a push
// is shown at once and makes any pull still in flight stale, and a pull's
// answer is shown only when nothing happened since it was sent.

export interface ControllerParts<State> {
  load: () => Promise<State>;
  show: (state: State) => void;
  waiting: () => void;
  failed: (retry: () => void) => void;
}

export interface PageController<State> {
  receive(state: State): void;
  refresh(): Promise<void>;
}

export function pageController<State>(parts: ControllerParts<State>): PageController<State> {
  let generation = 0;

  const receive = (state: State): void => {
    generation += 1;
    parts.show(state);
  };

  const refresh = async (): Promise<void> => {
    generation += 1;
    const mine = generation;
    parts.waiting();
    let state: State;
    try {
      state = await parts.load();
    } catch {
      if (generation === mine) parts.failed(() => void refresh());
      return;
    }
    if (generation === mine) receive(state);
  };

  return { receive, refresh };
}
