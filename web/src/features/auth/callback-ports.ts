// The loopback callback ports of the browser sign-ins in progress. One port serves one sign-in at
// a time: a second sign-in on it would fail to listen ("Callback port is unavailable…", about a
// port only this window holds). The newer sign-in is the one the user is looking at, so it takes
// the port over: the older one ends, says why, and lets the port go before the newer listens.
// Ports are the machine's, not an editor's, so the record of them is one for the whole window.

export const SIGN_IN_TAKEN_OVER =
  "Another sign-in took over the callback port, so this one ended. Authorize again to use it here.";

interface Holder {
  /** Ends this sign-in because another one takes its port. */
  takeOver(): void;
  /** Settles once its native wait has ended and the port is free again. */
  settled?: Promise<unknown>;
}

const holders = new Map<string, Holder>();

/**
 * Runs `signIn` (the native wait for the browser's callback) holding the port, after the sign-in
 * that held it before has ended and let it go. `onTakenOver` is called when a later sign-in takes
 * the port from this one; `signIn` then ends as that sign-in's cancel makes it end.
 */
export async function withCallbackPort<T>(port: string, onTakenOver: () => void, signIn: () => Promise<T>): Promise<T> {
  const mine: Holder = { takeOver: onTakenOver };
  const previous = holders.get(port);
  holders.set(port, mine);
  if (previous) {
    previous.takeOver();
    await previous.settled?.catch(() => undefined);
  }
  // Taken over in turn while it waited for the port: it never listens.
  if (holders.get(port) !== mine) throw new DOMException(SIGN_IN_TAKEN_OVER, "AbortError");
  const running = signIn();
  mine.settled = running;
  try {
    return await running;
  } finally {
    if (holders.get(port) === mine) holders.delete(port);
  }
}
