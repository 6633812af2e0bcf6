// The entry imports this module before any other, so that what the first frame waits for is
// already being read while the rest of the interface's script is evaluated: the workspaces,
// which the native half reads from the store and the project folders.
import { sendAhead } from "@/platform/ipc";

sendAhead("load_persistence");
