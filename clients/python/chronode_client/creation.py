"""Constructor values of a measurement class from Python arguments.

The server's library declares each class's parameters (names in constructor
order, defaults where the class has them). The values are bound the way Python
binds a call, so a mistake fails here with the familiar TypeError, and stored
as init-setting records: the positional constructor values in order, which
is what saving, loading and re-creating a measurement read back.
"""


def constructor_values(class_name, params, args, kwargs):
    """The full list of constructor values, in parameter order."""
    names = [p["name"] for p in params]
    if len(args) > len(names):
        raise TypeError(f"{class_name}() takes {len(names)} arguments but {len(args)} were given")
    unknown = [k for k in kwargs if k not in names]
    if unknown:
        raise TypeError(f"{class_name}() got an unexpected keyword argument {unknown[0]!r}; "
                        f"its parameters are {', '.join(names)}")
    values = []
    for i, p in enumerate(params):
        name = p["name"]
        if i < len(args):
            if name in kwargs:
                raise TypeError(f"{class_name}() got multiple values for argument {name!r}")
            values.append(args[i])
        elif name in kwargs:
            values.append(kwargs[name])
        elif "default" in p:
            values.append(p["default"])
        else:
            raise TypeError(f"{class_name}() missing required argument {name!r}")
    return values


def init_settings(params, values):
    """One record per constructor value, positional, named by its parameter."""
    return [{"pyVarName": p["name"], "value": v, "args": True} for p, v in zip(params, values)]
