// Template scanning lives in the model layer, below the features that read it.
export * from "@/model/templates";
