// Request rows live in the model layer, below the features that read them.
export * from "@/model/request-rows";
