/**
 * Resolves once `work` has settled or `ms` have passed, whichever comes first, and never rejects:
 * for start-up and shut-down steps that wait for something, but only so long. The timer is
 * cleared as soon as it is no longer needed.
 */
export function settleWithin(work: PromiseLike<unknown>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const waited = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  const settled = Promise.resolve(work).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([settled, waited]).then(() => clearTimeout(timer));
}
