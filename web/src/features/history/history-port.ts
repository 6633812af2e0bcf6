// The history records and port live in the model layer, below every feature that reads them.
export * from "@/model/history";
