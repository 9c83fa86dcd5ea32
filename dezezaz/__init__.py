"""dezezaz: graph-learning access to libweave graphs (the native module is dezezaz.vorncall)."""
