#!/usr/bin/env python3
"""Writes an agents report of about the given size (default 8 MiB) to stdout."""
import json
import sys

target = int(sys.argv[1]) if len(sys.argv) > 1 else 8_000_000  # just under the 8 MiB output cap
agents = []
size = 0
i = 0
while size < target:
    agent = {
        "id": f"agent-{i}",
        "type": "coding",
        "role_narrative": "Reviews pull requests — ünïcode ✓ and \"quotes\"\tand\u001bescapes",
        "last_updated": "2024-05-01T10:00:00Z",
        "capability_count": i % 17,
        "session_count": i * 3,
        "freshest_session_date": "2024-05-01",
        "recent_activity": [
            {"date": "2024-05-01", "project_focus": ["tray", "cli"],
             "key_actions": ["fixed the reader", "wrote tests"], "visibility": "team"}
        ] * 3,
        "source_kind": "local",
        "live_count": i % 3,
        "live_sessions": [{"session_id": f"s{i}-{k}", "title": "Refactor", "host": "studio",
                           "project": "tray", "started_at": "2024-05-01T09:00:00Z", "age_s": k}
                          for k in range(2)],
        "recent_threads": [{"title": "Fix the tray", "updated_at": "2024-05-01"}],
    }
    text = json.dumps(agent, ensure_ascii=False)
    size += len(text.encode()) + 1
    agents.append(agent)
    i += 1
json.dump({"schema": "quorvel.agents/v1", "generated_from": "/bench", "machine": "bench",
           "agents": agents}, sys.stdout, ensure_ascii=False)
