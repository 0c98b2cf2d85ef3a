import sys, json, os, harness
page = sys.argv[1]; steps = sys.argv[2:]
with harness.Session(site="/tmp/xsite", root_file=page, portal={"answer": "cancel"}) as s:
    s.script_portal(answer="path", path=os.path.join(s.home, "w.bin"))
    s.launch_app()
    for name in steps:
        print(json.dumps(s.wait_report({"event": name}, timeout=600)))
