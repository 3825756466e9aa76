from app.planning.textplan.cli import run

if __name__ == "__main__":
    run()
