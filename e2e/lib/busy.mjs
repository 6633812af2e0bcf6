// A machine with every core busy, as a build or a video call makes it: the tests and benchmarks
// that must hold whatever the machine's speed type while it is.
import { spawn } from "node:child_process";
import { availableParallelism } from "node:os";

const SPIN =
  "const parent = process.ppid; for (let i = 1; ; i++) if (i % 1e8 === 0 && process.ppid !== parent) process.exit();";

/** One process spinning on each core until the returned function is called. */
export function loadEveryCore() {
  const spinners = Array.from({ length: availableParallelism() }, () =>
    // Each stops by itself once its parent is gone, should the parent be killed before it lets go.
    spawn(process.execPath, ["-e", SPIN], { stdio: "ignore" }),
  );
  return () => spinners.forEach((spinner) => spinner.kill("SIGKILL"));
}
