/*
 * Lets game scripts drive the store: the functions read script arguments, look up or add entries
 * in the shared products and purchases lists, and submit store requests. Activation fills products
 * before its request goes out, and the later calls find their product there. Buying takes a slot
 * in purchases, whose number goes both into the request and back to the script. The ownership and
 * purchase record queries only read the purchases list and submit nothing.
 */
#include "net/purchase_builtins.h"

#include "io/container_tables.h"
#include "io/json_maps.h"
#include "io/value_containers.h"
#include "net/purchases.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/default_result_real.h"
#include "vm/runtime_error.h"

namespace {

// A text argument's text; null for other kinds.
const char* textOf(const Value& v) { return v.is(ValueKind::String) ? v.stringText() : nullptr; }

// Each usable item is a number naming a map, and each such map becomes one product. Unusable items
// are skipped without stopping the rest.
void addProductsFromList(int32_t listId) {
    ValueList* list = getList(listId);
    if (!list) {
        purchaseLog("purchase_activate: %d names no list; no products added", int(listId));
        return;
    }
    for (int32_t k = 0; k < list->size(); ++k) {
        Value item = *list->itemAt(k);
        if (!isNumber(item)) continue;
        const double id = numberOf(item);
        // Numbers below the threshold are dropped silently, while larger ones that name no map are
        // logged.
        if (id < truthThreshold) continue;
        if (!getMap(int32_t(id))) {
            purchaseLog("purchase_activate: item %d names no map; skipped", int(k));
            continue;
        }
        products.push_back(std::make_unique<ProductRecord>());
        products.back()->readFromMap(int32_t(id));
    }
}

// Each top-level key becomes a product id. For {"gems": {"a": 1}, "sword": 5}, gems also has its
// nested map read into the record, while sword gets a record with only the id set here.
void addProductsFromJson(const char* text) {
    int32_t mapId = decodeJsonTextToMap(text);
    ValueMap* map = getMap(mapId);
    if (!map) {
        purchaseLog("purchase_activate: the product text is not JSON; no products added");
        return;
    }
    ValueMapIterator it;
    for (ValueMapEntry* e = it.init(*map); e; e = it.next()) {
        auto record = std::make_unique<ProductRecord>();
        if (e->key.is(ValueKind::String) && e->key.stringText()) record->productId = e->key.stringText();
        // Only a nested object is read as the product's details.
        ContainerKind kind;
        // Stays -1 unless the value holds a nested container. A nested list is found too, but the
        // kind test leaves it unread.
        int32_t childId = -1;
        if (nestedChildOf(e->value, kind, childId) && kind == ContainerKind::Map) record->readFromMap(childId);
        products.push_back(std::move(record));
    }
    // The decoded map serves only this call, so the records must have taken everything they need
    // from it by now.
    map->clear();
    destroyValueMap(mapId);
}

// A number is taken as a list id and a text as JSON. The request is submitted even when the
// argument is of another kind or yields no products. Products are appended, so entries from an
// earlier activation stay.
void purchaseActivate(Call& call) {
    const Value& argument = call.args[0];
    if (isNumber(argument)) {
        addProductsFromList(int32_t(numberOf(argument)));
    } else if (const char* text = textOf(argument)) {
        addProductsFromJson(text);
    }
    submitStoreRequest(makeStoreRequest(StoreRequest::Activate));
}

void purchaseState(Call& call) { setRealResult(call.result, storeState); }

// The payload is optional: an argument that is not text is sent as an empty one. The result is the
// purchase's slot number, not the outcome of the purchase.
void purchaseBuy(Call& call) {
    const char* payload = textOf(call.args[1]);
    const int32_t product = findProductIndex(call.args[0]);
    if (product < 0) {
        purchaseLog("purchase_buy: no such product (payload \"%s\")", payload ? payload : "");
        setRealResult(call.result, DefaultResultReal);
        return;
    }
    const std::optional<std::string>& productId = products[size_t(product)]->productId;
    // The slot must exist before the request is made, since the request carries its number.
    const int32_t slot = newPurchaseSlot();
    // purchaseIsOwned compares this id, so a purchase without it would never count as owned.
    purchases[size_t(slot)]->productId = productId;
    submitStoreRequest(
        makeStoreRequest(StoreRequest::Buy, productId ? productId->c_str() : "", payload ? payload : "", slot));
    setRealResult(call.result, slot);
}

// No result is written on either path. The log shows -1 when the argument was not a number.
void purchaseConsume(Call& call) {
    const int32_t product = findProductIndex(call.args[0]);
    if (product < 0) {
        purchaseLog("purchase_consume: no product at index %d",
                         isNumber(call.args[0]) ? int(numberOf(call.args[0])) : -1);
        return;
    }
    const std::optional<std::string>& productId = products[size_t(product)]->productId;
    submitStoreRequest(makeStoreRequest(StoreRequest::Consume, productId ? productId->c_str() : ""));
}

// Owned means that some purchase has status 0 and exactly this product id. Empty slots and
// purchases without an id are passed over, and an argument that is not text gives 0.
void purchaseIsOwned(Call& call) {
    const char* id = textOf(call.args[0]);
    bool owned = false;
    for (const auto& p : purchases)
        if (id && p && p->status == 0 && p->productId && *p->productId == id) owned = true;
    setRealResult(call.result, owned ? 1 : 0);
}

// Unlike activation, a bad list id raises a script error here instead of being logged. An argument
// that is not a number becomes -1 and takes the same lookup.
void purchaseListProducts(Call& call) {
    const int32_t listId = isNumber(call.args[0]) ? int32_t(numberOf(call.args[0])) : -1;
    ValueList* list = getList(listId);
    if (!list) {
        raiseContainerError("purchase_list_products: data structure with index %d does not exist", int(listId));
        return;
    }
    for (const auto& p : products) {
        // One text is added per product, in product order. A product without an id adds an empty
        // text, so the later ones keep their relative positions.
        Value text = Value::makeReal(0);
        text.initString(p->productId ? p->productId->c_str() : "");
        list->add(text);
        text.release();
    }
}

void purchaseRestore(Call&) { submitStoreRequest(makeStoreRequest(StoreRequest::Restore)); }

// A result of 1 means the product was found, not that its details are complete: the map receives
// what the record holds at that moment.
void purchaseProductToMap(Call& call) {
    const int32_t product = findProductIndex(call.args[0]);
    if (product < 0) {
        setRealResult(call.result, 0);
        return;
    }
    const ProductRecord& record = *products[size_t(product)];
    // A record not yet marked as reported triggers a details request, repeated on each call until
    // the mark is set.
    if (!record.reported)
        submitStoreRequest(
            makeStoreRequest(StoreRequest::Details, record.productId ? record.productId->c_str() : ""));
    record.writeToMap(isNumber(call.args[1]) ? int32_t(numberOf(call.args[1])) : -1);
    setRealResult(call.result, 1);
}

// Returns 0 and leaves the map untouched when no purchase matches. No request is submitted.
void purchaseRecordToMap(Call& call) {
    const int32_t purchase = findPurchaseIndex(call.args[0]);
    if (purchase < 0) {
        setRealResult(call.result, 0);
        return;
    }
    purchases[size_t(purchase)]->writeToMap(isNumber(call.args[1]) ? int32_t(numberOf(call.args[1])) : -1);
    setRealResult(call.result, 1);
}

// Serves several rows, so the message takes the name of the built-in being run.
void purchaseUnsupported(Call&) {
    raiseBuiltinError("%s is not available on this platform", currentBuiltinName());
}

// The functions index call.args without checking a count, so a row's number must cover the highest
// argument read: purchaseBuy reads args[1] and needs 2.
const BuiltinTableRow kPurchaseRows[] = {
    builtinRow<1, purchaseActivate, "products">("purchase_activate"),
    builtinRow<0, purchaseState>("purchase_state"),
    builtinRow<2, purchaseBuy, "product, payload">("purchase_buy"),
    builtinRow<1, purchaseConsume, "product">("purchase_consume"),
    builtinRow<1, purchaseIsOwned, "product id">("purchase_is_owned"),
    builtinRow<1, purchaseListProducts, "list id">("purchase_list_products"),
    builtinRow<0, purchaseRestore>("purchase_restore"),
    builtinRow<2, purchaseProductToMap, "product, map id">("purchase_product_to_map"),
    builtinRow<2, purchaseRecordToMap, "purchase id or order id, map id">("purchase_record_to_map"),
    builtinRow<0, purchaseState>("purchase_store_state"),
    builtinRow<0, purchaseUnsupported>("purchase_unsupported_1"),
    builtinRow<1, purchaseUnsupported>("purchase_unsupported_2"),
    builtinRow<1, purchaseUnsupported>("purchase_unsupported_3"),
    builtinRow<2, purchaseUnsupported>("purchase_unsupported_4"),
    builtinRow<0, purchaseUnsupported>("purchase_unsupported_5"),
};

}  // namespace

void registerPurchaseBuiltins() { registerBuiltinTable(kPurchaseRows); }
