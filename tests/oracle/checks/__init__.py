"""Oracle checks, one module per family; each module's run(driver) returns a list of failures."""
