from app.planning.textplan import run

if __name__ == "__main__":
    run()
