from app.planning.textplan.cli import run

run()
