// The response content records live in the model layer, below the features that read them.
export * from "@/model/response-contracts";
