#!/usr/bin/env python3
"""Writes a large OpenAPI 3 document (about 12 MB of JSON) to the path given."""
import json
import random
import sys

random.seed(7)
SCHEMAS = 2000
PATHS = 2600


def schema(i):
    properties = {
        "id": {"type": "integer", "description": "Identifier of the record " * 2},
        "name": {"type": "string", "example": f"name-{i}"},
        "status": {"type": "string", "enum": ["active", "retired", "pending"]},
        "tags": {"type": "array", "items": {"type": "string"}},
        "created": {"type": "string", "format": "date-time"},
    }
    # The first half refers to records of the second half, which refer to nothing: shared
    # schemas as real documents use them, without every schema reaching every other one.
    if i < SCHEMAS // 2:
        for r in range(3):
            properties[f"related{r}"] = {"$ref": f"#/components/schemas/S{random.randrange(SCHEMAS // 2, SCHEMAS)}"}
    return {"type": "object", "required": ["id", "name"], "description": "A record kind. " * 8,
            "properties": properties}


def operation(path_index, method):
    target = random.randrange(SCHEMAS)
    op = {
        "operationId": f"{method}Thing{path_index}",
        "summary": f"{method.upper()} thing {path_index}",
        "description": "Does something useful with the thing. " * 6,
        "tags": [f"group{path_index % 40}"],
        "parameters": [
            {"$ref": "#/components/parameters/Limit"},
            {"name": "filter", "in": "query", "schema": {"type": "string", "default": "all"}},
            {"name": "X-Trace", "in": "header", "schema": {"type": "string"}},
        ],
        "responses": {
            "200": {"description": "The thing",
                    "content": {"application/json": {"schema": {"$ref": f"#/components/schemas/S{target}"}}}},
            "404": {"$ref": "#/components/responses/NotFound"},
        },
        "security": [{"bearer": []}],
    }
    if method in ("post", "put"):
        op["requestBody"] = {"content": {
            "application/json": {"schema": {"$ref": f"#/components/schemas/S{target}"}},
            "application/xml": {"schema": {"type": "object"}}}}
    return op


document = {
    "openapi": "3.0.3",
    "info": {"title": "Generated large API", "version": "1.0.0", "description": "Benchmark document."},
    "servers": [{"url": "https://{region}.api.example.com/v1", "description": "Production",
                 "variables": {"region": {"default": "eu"}}},
                {"url": "https://staging.example.com/v1"}],
    "security": [{"bearer": []}],
    "components": {
        "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer"},
                            "key": {"type": "apiKey", "in": "header", "name": "X-Key"}},
        "parameters": {"Limit": {"name": "limit", "in": "query", "schema": {"type": "integer", "default": 20}}},
        "responses": {"NotFound": {"description": "Not found"}},
        "schemas": {f"S{i}": schema(i) for i in range(SCHEMAS)},
    },
    "paths": {},
}
for p in range(PATHS):
    item = {"parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"}}]}
    for method in ("get", "post") if p % 2 else ("get", "put"):
        item[method] = operation(p, method)
    document["paths"][f"/api/v1/things{p}/{{id}}"] = item

with open(sys.argv[1], "w") as out:
    json.dump(document, out, indent=2)
